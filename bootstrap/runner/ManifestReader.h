#pragma once
// ManifestReader: the manifest document's sections to values and back, and the two texts
// its signatures cover. Pure functions over TinyXML; no settings, no keys, no files.

#include "orvane/runner/Manifest.h"

#include <functional>
#include <string>

class TiXmlElement;

namespace Orvane {
namespace Plugin {

/// Reads and builds the sections of "manifest.xml". A missing element, text or attribute
/// reads as empty, so what the builder wrote reads back unchanged (element text is condensed
/// by the XML reader: leading and trailing white space dropped, inner runs made one blank).
class ManifestReader {
public:
    /// Translates a default text (the translations' getTranslation).
    typedef std::function<std::string(const std::string&)> Translate;

    ManifestReader() = delete;

    /// The meta fields of a Meta-shaped element with their defaults (Manifest::loadMetaData).
    static void readMeta(const TiXmlElement* meta, Manifest::ManifestData& out,
                         const Translate& translate);
    /// Every child element of Files, keyed by its Path; the first of a path counts.
    static void readFiles(const TiXmlElement* files, Manifest::FileList& out);
    /// The text of every child element of SharedLibraries, in order.
    static void readSharedLibraries(const TiXmlElement* libraries, std::vector<std::string>& out);
    /// Every child element of Actions, in order.
    static void readActions(const TiXmlElement* actions, Manifest::ActionList& out);
    /// SignatureIndex and SignatureValue of a signature block.
    static void readSignature(const TiXmlElement* block, Manifest::SignatureData& out);

    /// What the file-list signature covers: per file, in path order, path + checksum + "1"
    /// or "0" (executable); "" when no file is listed.
    static std::string fileListContent(const Manifest::FileList& files);
    /// What the action signature covers: per action, in order, When + State + Operation +
    /// Operand; "" when no action is listed.
    static std::string actionContent(const Manifest::ActionList& actions);

    /// The whole document: declaration, root OrvaneManifest and its six sections, printed
    /// with one tab per level and line feeds.
    static std::string writeDocument(const Manifest::ManifestData& meta,
                                     const Manifest::FileList& files,
                                     const std::vector<std::string>& sharedLibraries,
                                     const Manifest::ActionList& actions,
                                     const Manifest::SignatureData& fileSignature,
                                     const Manifest::SignatureData& actionSignature);
};

}  // namespace Plugin
}  // namespace Orvane

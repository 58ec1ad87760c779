// libFuzzer target: the plug-in manifest reader on arbitrary text.
//
// Text nested too deeply is refused before the XML reader sees it; whatever the reader then
// accepts is read into the manifest's values without fault, and those values are written as
// a document that reads back with the same shared libraries and actions (checked for text that
// is well-formed UTF-8).

#include "runner/ManifestReader.h"
#include "orvane/message/XmlGuard.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using Orvane::Plugin::Manifest;
using Orvane::Plugin::ManifestReader;

namespace {

struct Parts {
    Manifest::ManifestData meta;
    Manifest::FileList files;
    std::vector<std::string> libraries;
    Manifest::ActionList actions;
    Manifest::SignatureData fileSignature, actionSignature;
};

/// The parts of a document; false when the text is refused or is no XML with a root.
bool read(const std::string& text, Parts& parts)
{
    if (!Orvane::Util::isReadableXml(text)) return false;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = document.Error() ? nullptr : document.RootElement();
    if (!root) return false;
    ManifestReader::readMeta(root->FirstChildElement("Meta"), parts.meta,
                             [](const std::string& t) { return t; });
    ManifestReader::readFiles(root->FirstChildElement("Files"), parts.files);
    ManifestReader::readSharedLibraries(root->FirstChildElement("SharedLibraries"),
                                        parts.libraries);
    ManifestReader::readActions(root->FirstChildElement("Actions"), parts.actions);
    ManifestReader::readSignature(root->FirstChildElement("SignatureData"), parts.fileSignature);
    ManifestReader::readSignature(root->FirstChildElement("ActionSignatureData"),
                                  parts.actionSignature);
    return true;
}

/// True for well-formed UTF-8 without NUL bytes: the text the round trip is checked on (the
/// XML reader stops at a NUL and guesses at malformed sequences, differently in text and in
/// attributes).
bool cleanUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c == 0             ? 0
                                   : c < 0x80         ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Parts parts;
    if (!read(text, parts)) return 0;
    for (const auto& entry : parts.files)
        if (entry.first != entry.second->getFilePath()) std::abort();
    const std::string fileContent = ManifestReader::fileListContent(parts.files);
    if (fileContent.empty() != parts.files.empty()) std::abort();
    ManifestReader::actionContent(parts.actions);
    if (!cleanUtf8(text)) return 0;

    const std::string written =
        ManifestReader::writeDocument(parts.meta, parts.files, parts.libraries, parts.actions,
                                      parts.fileSignature, parts.actionSignature);
    Parts again;
    if (!read(written, again)) std::abort();
    if (again.libraries.size() != parts.libraries.size()) std::abort();
    if (again.actions.size() != parts.actions.size()) std::abort();
    if (again.files.size() > parts.files.size()) std::abort();
    return 0;
}

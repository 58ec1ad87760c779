#pragma once
// PluginListReader: the plug-ins a remote plug-in list offers.

#include "runner/ManifestReader.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Patch {

/// Reads the plug-in list document: root element "PluginList", whose element children (any
/// name) each describe one plug-in with the child elements of a manifest's Meta element.
class PluginListReader {
public:
    PluginListReader() = delete;

    /// Appends one entry per element child of the root, in document order, read as a Meta
    /// element (Manifest::loadMetaData's defaults through `translate`). False, appending
    /// nothing, when the text is not well-formed UTF-8, nests too deeply, is not XML, or its
    /// root is not "PluginList".
    static bool read(const std::string& text, const Plugin::ManifestReader::Translate& translate,
                     std::vector<Plugin::Manifest::ManifestData>& entries);
};

}  // namespace Patch
}  // namespace Orvane

#pragma once
// PatchMaker: turns a folder tree into a signed update package.

#include <string>

namespace Orvane {
namespace Plugin {
class Manifest;
}  // namespace Plugin

namespace Patch {

/// Makes an update package: every file below the input folder gzip-compressed into the
/// output folder under its own relative path + ".gz", and a signed "manifest.xml" listing
/// every file with the MD5 of its uncompressed bytes. Published unchanged under the
/// manifest's BaseURL, the folder serves the system patcher. Logs to "BootPatcher".
class PatchMaker {
public:
    PatchMaker() = default;

    /// Packs `input` (a folder; trailing separators are ignored) into `output`, taking the
    /// meta data, shared libraries and actions from the template manifest (read without
    /// checks; defaults when it cannot be read), the version from `version` (else the
    /// template's, else "0.0.0.0"), and signs with `privateKey` (hex of a PKCS #8 RSA key)
    /// under `signatureIndex`. False, without a manifest, when a folder or file cannot be
    /// made or written; what was packed so far stays. A key that does not decode throws the
    /// crypto library's exception.
    bool run(const std::string& input, const std::string& output,
             const std::string& templateManifest, const std::string& version,
             const std::string& privateKey, const std::string& signatureIndex);

private:
    bool processDir(const std::string& folder, const std::string& input, const std::string& output,
                    Plugin::Manifest& manifest);
    bool processFile(const std::string& path, const std::string& name, const std::string& input,
                     const std::string& output, Plugin::Manifest& manifest);
};

}  // namespace Patch
}  // namespace Orvane

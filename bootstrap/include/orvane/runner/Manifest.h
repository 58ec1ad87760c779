#pragma once
// Manifest: the signed "manifest.xml" of the program folder and of every plug-in folder.

#include "orvane/runner/ManifestActionData.h"
#include "orvane/runner/ManifestFileData.h"

#include <map>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace Orvane {
namespace Plugin {

/// What a folder's "manifest.xml" says: meta data, the files with their MD5 checksums, the
/// shared libraries a plug-in library needs, the actions to run at moments of the plug-in's
/// life, and two signatures (RSASSA-PKCS1-v1_5 with SHA-1, hex), one over the file list and
/// one over the actions, checked with the manifest verification key (PluginSettings.h).
///
/// A value: each caller builds its own, on its own thread; nothing is locked. Loads and
/// writes answer false and log (logger "Manifest") rather than throw, except as noted.
/// After a failed load the object holds what was read before the failure and is not to be
/// trusted.
class Manifest {
public:
    /// A signature block: a label the signer stores beside the signature (not verified) and
    /// the signature as hexadecimal text.
    struct SignatureData {
        std::string SignatureIndex;
        std::string SignatureValue;
    };

    /// The meta fields, named as their elements.
    struct ManifestData {
        std::string Name;
        std::string DisplayName;
        std::string BaseURL;
        std::string HomePageURL;
        std::string Version;
        std::string CompatibleVersion;
        std::string OS;
        std::string OSVersion;
        std::string Arch;
        std::string Vendor;
        std::string Description;
        bool Critical = false;
        std::string AppURL;
        std::string Authentication;
        std::string Runtime;
    };

    /// Files by path (byte order); one entry per path.
    typedef std::map<std::string, ManifestFileDataPtr> FileList;
    /// Actions in document order.
    typedef std::vector<ManifestActionDataPtr> ActionList;

    /// The platform's compatibility version, matched by CompatibleVersion.
    static const char* const PLATFORM_COMPATIBILITY_VERSION;

    /// An empty manifest.
    Manifest();
    /// A manifest with a copy of `meta` and empty lists and signatures.
    explicit Manifest(const ManifestData& meta);

    const ManifestData& getMetaData() const { return _meta; }
    const FileList& getFileList() const { return _files; }
    const std::vector<std::string>& getSharedLibraryList() const { return _sharedLibraries; }
    const ActionList& getActionList() const { return _actions; }
    /// The file-list signature block.
    const SignatureData& getSignatureData() const { return _fileSignature; }

    /// Sets the meta Version.
    void setManifestVersion(const std::string& version);
    /// Empties the file list.
    void clearFileData();
    /// Adds a file keyed by `filePath`; nothing happens when that path is listed already.
    void addFileData(const std::string& fileName, const std::string& checkSum,
                     const std::string& filePath, bool executable);

    /// Always true.
    bool isValid() const;
    /// True when BaseURL is not empty.
    bool isValidForUpdate() const;

    /// Reads the children of a Meta-shaped element into `meta`, with the defaults of absent
    /// or empty elements: DisplayName = Name with its first character upper-cased, BaseURL
    /// ending in "/" (when not empty), Critical true only for "1" or "true", AppURL,
    /// Authentication and Runtime ("native") through the translations. A null element gives
    /// the defaults.
    static void loadMetaData(const TiXmlElement* element, ManifestData& meta);

    /// Reads and parses the file at `path`. The file-list signature is checked whenever files
    /// are listed; the action signature when `verifyActions` is set and actions are listed.
    bool loadData(const std::string& path, bool verifyActions);

    /// Fetches the manifest by plain HTTP GET (10 s time-out; the profile's HTTP proxy when
    /// it has one) and checks both signatures. With `saveToFile` a manifest that passed is
    /// then stored at `localPath` (replaced whole); one that fails leaves that file as it
    /// was. Without it `localPath` is not used. A reply longer than the setting
    /// "MaxManifestBytes" (1 MiB by default) is refused, and nothing of it kept.
    bool loadURL(const std::string& url, const std::string& localPath, bool saveToFile);

    /// Writes the document to `path` (replaced whole). False, writing nothing, when files
    /// are listed but the file-list signature is empty, or when it cannot be written.
    bool writeData(const std::string& path);

    /// Signs the file list and the actions with the private key (hex of a PKCS #8 key),
    /// stores `signatureIndex` in both blocks and writes. A key that does not decode throws
    /// the crypto library's exception (CryptoPP::Exception).
    bool writeData(const std::string& path, const std::string& privateKey,
                   const std::string& signatureIndex);

    /// True when this machine meets the manifest: OS, OSVersion and Arch (regular
    /// expressions searched anywhere in POCO's osName, osVersion and osArchitecture; OS must
    /// not be empty), the php-cgi program for Runtime "php", and with
    /// `checkPlatformVersion` CompatibleVersion against PLATFORM_COMPATIBILITY_VERSION. A
    /// malformed pattern throws Poco::RegularExpressionException.
    bool checkManifestRequirements(bool checkPlatformVersion);

    /// Runs the actions of that moment in `folder` (ActionProcessor). Always true.
    bool processActions(const std::string& when, const std::string& state,
                        const std::string& folder) const;

private:
    bool loadDataInMemory(const std::string& text, bool verifyActions);
    /// Refuses text nested too deeply for the XML reader, then parses.
    bool parseText(const std::string& text, bool verifyActions);
    bool parse(const TiXmlDocument& document, bool verifyActions);
    void clear();

    FileList _files;
    ManifestData _meta;
    std::vector<std::string> _sharedLibraries;
    ActionList _actions;
    SignatureData _fileSignature;
    SignatureData _actionSignature;
};

}  // namespace Plugin
}  // namespace Orvane

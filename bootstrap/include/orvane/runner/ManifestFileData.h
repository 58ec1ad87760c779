#pragma once
// ManifestFileData: one file that a plug-in manifest lists.

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Plugin {

/// A file of the folder a manifest describes: its last path component, the MD5 of its
/// uncompressed bytes (32 lower-case hex digits), its path relative to the folder with "/"
/// between components (the manifest's key), and whether it is executable. The checks take
/// the folder with an ending separator and compare the checksum exactly (case matters).
class ManifestFileData {
public:
    ManifestFileData(const std::string& fileName, const std::string& checkSum,
                     const std::string& filePath, bool executable);

    const std::string& getFileName() const { return _fileName; }
    const std::string& getCheckSum() const { return _checkSum; }
    const std::string& getFilePath() const { return _filePath; }
    bool isExecutable() const { return _executable; }

    /// True when folder + path holds this file's bytes; logged at trace on "Manifest".
    bool isLocalFileOk(const std::string& folder) const;
    /// True when folder + path + ".rep" (a downloaded replacement) holds this file's bytes.
    bool isLocalReplacementFileOk(const std::string& folder) const;
    /// Deletes folder + path + ".rep" when it exists. False (logged) when deleting fails.
    bool removeReplacement(const std::string& folder) const;

private:
    /// The MD5 of the file at `path` into `computed`; true when it equals the checksum.
    /// False when the file is missing or unreadable.
    bool checkCheckSum(const std::string& path, std::string& computed) const;

    std::string _fileName;
    std::string _checkSum;
    std::string _filePath;
    bool _executable;
};

typedef boost::shared_ptr<ManifestFileData> ManifestFileDataPtr;

}  // namespace Plugin
}  // namespace Orvane

/*
 * Compares one manifest entry with the files on disk by MD5 checksum: the file itself, and its
 * replacement, which has the same path with ".rep" added. The folder and the path are joined as
 * they stand, so the separator must be in one of them: "app" and "x.dll" would give "appx.dll".
 */
#include "orvane/runner/ManifestFileData.h"

#include "orvane/util/Checksum.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace Plugin {

namespace {

Poco::Logger& manifestFileLogger() { return Poco::Logger::get("Manifest"); }

}  // namespace

ManifestFileData::ManifestFileData(const std::string& fileName, const std::string& checkSum,
                                   const std::string& filePath, bool executable)
    : _fileName(fileName), _checkSum(checkSum), _filePath(filePath), _executable(executable)
{
}

bool ManifestFileData::checkCheckSum(const std::string& path, std::string& computed) const
{
    // A file whose checksum cannot be computed gives false, just like a mismatch.
    if (!Util::getMD5FileChecksum(path, computed)) return false;
    // The comparison is case-sensitive: "AB" does not equal "ab".
    return computed == _checkSum;
}

bool ManifestFileData::isLocalFileOk(const std::string& folder) const
{
    std::string computed;
    if (!checkCheckSum(folder + _filePath, computed)) return false;
    manifestFileLogger().trace("Patcher: Local OK. Skipping : " + _filePath);
    return true;
}

bool ManifestFileData::isLocalReplacementFileOk(const std::string& folder) const
{
    const std::string path = folder + _filePath + ".rep";
    std::string computed;
    if (!checkCheckSum(path, computed)) return false;
    manifestFileLogger().trace("Patcher: Rep OK : " + path);
    return true;
}

bool ManifestFileData::removeReplacement(const std::string& folder) const
{
    const std::string path = folder + _filePath + ".rep";
    try {
        Poco::File file(path);
        // No replacement to remove counts as success.
        if (file.exists()) file.remove();
    } catch (const Poco::Exception& e) {
        manifestFileLogger().error("Error removing old replacement : " + path + " " +
                                   e.displayText());
        return false;
    }
    return true;
}

}  // namespace Plugin
}  // namespace Orvane

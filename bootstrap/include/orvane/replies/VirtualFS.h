#pragma once

#include <Poco/Types.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Poco {
namespace Zip {
class ZipArchive;
}
}  // namespace Poco

namespace Orvane {
namespace Util {

/// A read-only view of one zip archive: lists its members and reads them (stored or
/// deflated) by name, without unpacking anything to disk. The archive file stays open
/// while it is set. Every operation holds the object's own mutex, so reads through one
/// object are serialised; separate objects on the same archive are independent.
class VirtualFS {
public:
    /// No archive open.
    VirtualFS();
    ~VirtualFS();
    VirtualFS(const VirtualFS&) = delete;
    VirtualFS& operator=(const VirtualFS&) = delete;

    /// Opens the archive at `path` and reads its directory. The same path as the one open
    /// does nothing (the archive is not re-read). Otherwise the open archive is closed
    /// first; throws VFSFileLoadFailed when the path names no readable file, in which case
    /// no archive is left open. Errors of the zip reader on a damaged archive pass through
    /// as POCO exceptions.
    void setArchive(const std::string& path);

    /// The path of the open archive; empty when none is open.
    std::string getArchive() const;

    /// Appends to `members` (without clearing it) the stored name of every entry, folders
    /// included, that matches the glob `pattern` ("" matches all), in byte-wise name order.
    /// Matching is case-sensitive and "*" also matches "/". Leaves the list unchanged when
    /// no archive is open.
    void getArchiveMembers(std::vector<std::string>& members, const std::string& pattern);

    /// Appends the content of the member named exactly `name` to `out` and sets `size` to
    /// the length of the whole content of `out` (so pass an empty stream). Throws
    /// VFSNotLoaded (after logging) with no archive open, VFSFileNotFound for an unknown
    /// name, and a POCO assertion failure (after logging, `size` untouched) when the
    /// content does not have the size recorded in the archive.
    void readFile(const std::string& name, std::stringstream& out, Poco::UInt32& size);

    /// Like readFile for a member that holds a gzip stream: appends the inflated bytes to
    /// `out` and sets `size` to the length of the whole content of `out`. No size check.
    void readFileGZ(const std::string& name, std::stringstream& out, Poco::UInt32& size);

private:
    void close();

    mutable std::mutex _mutex;
    std::string _archivePath;
    std::shared_ptr<Poco::Zip::ZipArchive> _archive;
    std::shared_ptr<std::ifstream> _archiveStream;
};

}  // namespace Util
}  // namespace Orvane

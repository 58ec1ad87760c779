#pragma once
// FileFacts: what the folder scan asks of one directory entry, read in one look.

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

/// An entry as the scan sees it: whether it exists (a link only when its target does),
/// whether it is a symbolic link, a folder (a link's target counts), readable and writable
/// for this process (as Poco::File answers canRead and canWrite), its size and its modified
/// time in whole seconds (as Poco::File answers getLastModified). Read with one lstat, and
/// one stat more for a link.
struct FileFacts {
    bool exists = false;
    bool link = false;
    bool directory = false;
    bool readable = false;
    bool writable = false;
    Poco::Int64 size = 0;
    Poco::Timestamp modified = Poco::Timestamp(0);

    /// The facts of `path`; `exists` false when it cannot be looked at.
    static FileFacts of(const std::string& path);
    /// The facts of the entry `name` of the folder open as `folderFd` (what `of` answers for
    /// the folder's path and the name, without walking the path again).
    static FileFacts at(int folderFd, const std::string& name);
};

/// A folder opened for looking at its entries (`FileFacts::at`); closed with the object.
/// `fd()` is -1 when it could not be opened.
class OpenFolder {
public:
    explicit OpenFolder(const std::string& path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return _fd; }

private:
    int _fd;
};

/// A name in a folder with what the listing tells of it without looking at the entry.
struct FolderItem {
    enum Kind { Unknown, Directory, Link, Other };
    std::string name;
    Kind kind;
};

/// The items of the folder ("." and ".." left out), in the order the system lists them;
/// Poco::FileException when it cannot be listed.
std::vector<FolderItem> listFolder(const std::string& path);

}  // namespace Sync
}  // namespace Orvane

#pragma once
// The depth-first walk below a folder that both folder watches arm with (internal to the
// platform library).

#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Orvane {
namespace Platform {

/// Offers every folder below `folder` to `take` (symbolic links are not followed); the walk
/// goes below a folder only when `take` accepted it.
inline void walkFoldersBelow(const std::string& folder,
                             const std::function<bool(const std::string&)>& take)
{
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat facts;
                isDir = ::fstatat(dirfd(dir), name, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(facts.st_mode);
            }
            if (!isDir) continue;
            const std::string child = current + "/" + name;
            if (take(child)) pending.push_back(child);
        }
        ::closedir(dir);
    }
}

}  // namespace Platform
}  // namespace Orvane

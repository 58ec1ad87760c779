#pragma once
// The one test for "is this path inside that folder".

#include <string>

namespace Orvane {
namespace Util {

/// The absolute, canonical form of a path: relative paths are taken from the working
/// folder, "." and ".." and symbolic links of the existing part are resolved, the part that
/// does not exist yet is normalised as written, and no trailing "/" is kept (except for "/").
/// "" for an empty path or one that cannot be resolved.
std::string canonicalPath(const std::string& path);

/// True when `path` is `folder` itself or lies below it, both taken in canonical form (so a
/// symbolic link out of the folder is outside, and "/a/bc" is not inside "/a/b"). Compared
/// case-sensitively. False when either cannot be resolved.
bool isPathInside(const std::string& path, const std::string& folder);

/// isPathInside for the many paths of one step against one folder: the folder's canonical
/// form is taken once, when the object is made. A folder that could not be resolved then
/// holds nothing; nor does a default-made object.
class FolderBounds {
public:
    FolderBounds() = default;
    explicit FolderBounds(const std::string& folder);

    /// isPathInside(path, folder), the folder taken as it was when this object was made.
    bool contains(const std::string& path) const;
    /// contains(path), and `path` is not the folder itself.
    bool containsBelow(const std::string& path) const;

private:
    std::string _canonical;
};

/// True when the path has a ".." component (either separator): a whole component, so
/// "a..b", "..a" and "a.." are names, "../a" and "a/../b" climb.
bool hasParentComponent(const std::string& path);

/// True when an entry name of an archive (either separator) may be joined to a folder: not
/// empty, not absolute ("/" or "\" first, or ":" second as in a drive letter), without a NUL
/// and without a ".." component. Whether the joined path stays inside the folder (symbolic
/// links) is isPathInside's question.
bool isSafeEntryName(const std::string& name);

}  // namespace Util
}  // namespace Orvane

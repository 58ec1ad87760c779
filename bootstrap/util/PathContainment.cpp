#include "orvane/util/PathContainment.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Orvane {
namespace Util {

namespace {

/// canonicalPath by the library: every leading component is looked at, and realpath(3)
/// reads each one of the existing part as a possible link. Decides every case.
std::string libraryCanonical(const std::filesystem::path& absolute)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error) return std::string();
    std::string result = canonical.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

/// Whether `path` is absolute and written plainly: no empty ("//"), "." or ".." component,
/// no trailing "/" and no NUL. For such a path the existing part is a leading run of
/// components, and what follows it needs no normalising.
bool isPlainAbsolute(const std::string& path)
{
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/' || path.find('\0') != std::string::npos) return false;
    std::string::size_type start = 1;
    for (;;) {
        const std::string::size_type end = path.find('/', start);
        const std::string::size_type length = (end == std::string::npos ? path.size() : end) -
                                              start;
        if (length == 0) return false;
        if (length <= 2 && path.compare(start, length, std::string("..", length)) == 0)
            return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

/// The name the kernel keeps for an open descriptor's file: its canonical path. False when
/// /proc cannot tell it, or the file was unlinked meanwhile (its name then carries a mark).
bool descriptorPath(int fd, std::string& path)
{
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/')
        return false;
    path.assign(buffer, static_cast<std::string::size_type>(length));
    static const std::string deleted = " (deleted)";
    return path.size() < deleted.size() ||
           path.compare(path.size() - deleted.size(), deleted.size(), deleted) != 0;
}

/// canonicalPath of a plain absolute path with one look-up for its longest existing part
/// (a descriptor opened on it, whose name the kernel resolved), the rest appended as
/// written. False when another answer than "found" or "not there" comes (no access, a
/// loop of links, a name too long), or /proc is not there: the library then decides.
bool quickCanonical(const std::string& path, std::string& result)
{
    std::string::size_type end = path.size();
    for (;;) {
        const std::string head = end == 0 ? std::string("/") : path.substr(0, end);
        const int fd = ::open(head.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            std::string resolved;
            const bool named = descriptorPath(fd, resolved);
            ::close(fd);
            if (!named) return false;
            if (resolved == "/" && end < path.size()) resolved.clear();
            result = resolved + path.substr(end);
            return true;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || end == 0) return false;
        end = path.rfind('/', end - 1);
    }
}

/// Whether the canonical path `inner` is the canonical folder `outer` or lies below it.
bool canonicalInside(const std::string& inner, const std::string& outer)
{
    if (inner.empty() || outer.empty()) return false;
    if (inner == outer) return true;
    if (outer == "/") return true;
    return inner.size() > outer.size() && inner[outer.size()] == '/' &&
           inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace

std::string canonicalPath(const std::string& path)
{
    if (path.empty()) return std::string();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::string();
    const std::string written = absolute.string();
    std::string result;
    if (isPlainAbsolute(written) && quickCanonical(written, result)) return result;
    return libraryCanonical(absolute);
}

bool isPathInside(const std::string& path, const std::string& folder)
{
    return canonicalInside(canonicalPath(path), canonicalPath(folder));
}

FolderBounds::FolderBounds(const std::string& folder) : _canonical(canonicalPath(folder)) {}

bool FolderBounds::contains(const std::string& path) const
{
    return canonicalInside(canonicalPath(path), _canonical);
}

bool FolderBounds::containsBelow(const std::string& path) const
{
    const std::string inner = canonicalPath(path);
    return inner != _canonical && canonicalInside(inner, _canonical);
}

bool hasParentComponent(const std::string& path)
{
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool isSafeEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string::npos) return false;
    return !hasParentComponent(name);
}

}  // namespace Util
}  // namespace Orvane

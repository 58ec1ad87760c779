#include "orvane/util/PathContainment.h"

#include <filesystem>
#include <system_error>

namespace Orvane {
namespace Util {

std::string canonicalPath(const std::string& path)
{
    if (path.empty()) return std::string();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::string();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error) return std::string();
    std::string result = canonical.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

bool isPathInside(const std::string& path, const std::string& folder)
{
    const std::string inner = canonicalPath(path);
    const std::string outer = canonicalPath(folder);
    if (inner.empty() || outer.empty()) return false;
    if (inner == outer) return true;
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

bool isSafeEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string::npos) return false;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace Util
}  // namespace Orvane

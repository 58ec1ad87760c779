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

}  // namespace Util
}  // namespace Orvane

#include "orvane/util/VersionUtil.h"

#include "orvane/message/SplitText.h"

#include <cstdlib>
#include <vector>

namespace Orvane {
namespace Util {

bool compareVersions(const std::string& first, const std::string& second, bool olderTest)
{
    if (first == second || first.empty()) return false;
    const std::vector<std::string> a = splitTrimmed(first, '.');
    if (a.size() != 4 || second.empty()) return false;
    const std::vector<std::string> b = splitTrimmed(second, '.');
    if (b.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        int x = std::atoi(a[i].c_str());
        int y = std::atoi(b[i].c_str());
        if (x != y) return olderTest ? x < y : x > y;
    }
    return false;
}

}  // namespace Util
}  // namespace Orvane

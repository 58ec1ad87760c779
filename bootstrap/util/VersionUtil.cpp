#include "orvane/util/VersionUtil.h"

#include <Poco/StringTokenizer.h>

#include <cstdlib>

namespace Orvane {
namespace Util {

bool compareVersions(const std::string& first, const std::string& second, bool olderTest)
{
    if (first == second || first.empty()) return false;
    Poco::StringTokenizer a(first, ".", Poco::StringTokenizer::TOK_TRIM);
    if (a.count() != 4 || second.empty()) return false;
    Poco::StringTokenizer b(second, ".", Poco::StringTokenizer::TOK_TRIM);
    if (b.count() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        int x = std::atoi(a[i].c_str());
        int y = std::atoi(b[i].c_str());
        if (x != y) return olderTest ? x < y : x > y;
    }
    return false;
}

}  // namespace Util
}  // namespace Orvane

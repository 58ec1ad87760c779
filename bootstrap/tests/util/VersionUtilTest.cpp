#include "orvane/util/VersionUtil.h"

#include <gtest/gtest.h>

using Orvane::Util::compareVersions;

TEST(VersionUtilTest, ComparesFourNumbersLeftToRight)
{
    const struct {
        std::string first, second;
        bool older, newer;
    } cases[] = {
        {"1.2.3.4", "1.2.10.0", true, false},
        {"1.2.10.0", "1.2.3.4", false, true},
        {"1.2.3", "1.2.3.1", false, false},
        {"1.2.3.1", "1.2.3", false, false},
        {"1.2.3.4", "1.2.3.4", false, false},
        {"1.2. 7.0", "1.2.6.9", false, true},   // blanks around a segment are trimmed
        {"1.2.x.0", "1.2.1.0", true, false},    // no digits read as 0
        {"1.2.3.0", "1.2.3.00", false, false},  // different texts, equal numbers
        {"", "1.0.0.0", false, false},
        {"1.0.0.0", "", false, false},
        {"1..0.0", "1.1.0.0", true, false},  // an empty segment counts, as 0
        {"2.0.0.-1", "2.0.0.0", true, false},
        {"10a.0.0.0", "9.0.0.0", false, true},
        // A dot at the very end adds no segment.
        {"1.2.3.", "1.2.3.1", false, false},
        {"1.2.3.4.", "1.2.3.5", true, false},
        {"1.2.3.4", "1.2.3.3.", false, true},
        {"1.2.3.4. ", "1.2.3.5", false, false},  // the blank makes a fifth, empty segment
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.older, compareVersions(c.first, c.second, true))
            << c.first << " / " << c.second;
        EXPECT_EQ(c.newer, compareVersions(c.first, c.second, false))
            << c.first << " / " << c.second;
    }
}

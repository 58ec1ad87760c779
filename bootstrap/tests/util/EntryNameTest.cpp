/*
 * Checks which archive entry names are accepted as relative paths that stay below their target
 * directory.
 */
#include "orvane/util/PathContainment.h"

#include <gtest/gtest.h>

#include <string>

namespace U = Orvane::Util;

// Archive entry names of uploads and of plug-in packages: one check for both.
TEST(EntryNameTest, AbsoluteClimbingAndNulNamesAreRefused)
{
    // Both slashes separate components, and a component that is exactly ".." is refused even where
    // the path would not climb out, as in "a/..". One character before a colon counts as a drive,
    // so "1:x" is refused and "ab:c" is not.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"", false},
        {"/etc/x", false},
        {"\\x", false},
        {"C:x", false},
        {"c:\\x", false},
        {"1:x", false},
        {"..", false},
        {"../x", false},
        {"a/../../x", false},
        {"a\\..\\x", false},
        {"a/..", false},
        {"a/..\\", false},
        {std::string("a\0b", 3), false},
        {"a", true},
        {"a/b", true},
        {"a..b", true},
        {"..a/b", true},
        {"a/b/", true},
        {"a/./b", true},
        {"sub\\c.txt", true},
        {"ab:c", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.safe, U::isSafeEntryName(c.name)) << c.name;
}

/*
 * Pins both calls to true whatever the path: absent, empty or a real folder, and with either value
 * of the flag.
 */
#include "orvane/platform/FileModes.h"
#include "orvane/platform/Mounts.h"

#include <gtest/gtest.h>

namespace U = Orvane::Util;

TEST(FileModesTest, MountAndPermissionHooksAnswerTrue)
{
    EXPECT_TRUE(U::isDirMounted("/nonexistent/folder"));
    EXPECT_TRUE(U::isDirMounted(""));
    EXPECT_TRUE(U::setCustomPermissions("/nonexistent/file", true));
    EXPECT_TRUE(U::setCustomPermissions("/tmp", false));
}

/*
 * Runs desktopNamed over a table of unset, empty and filled-in values: a non-empty display of
 * either kind counts as a desktop, unless the shell choice is "headless".
 */
#include "ShellChoice.h"

#include <gtest/gtest.h>

using Orvane::Tray::desktopNamed;

TEST(ShellChoiceTest, ADesktopIsLookedForOnlyWhereADisplayIsNamed)
{
    struct Case {
        const char* shellChoice;
        const char* display;
        const char* waylandDisplay;
        bool named;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},    {nullptr, "", "", false},
        {nullptr, ":0", nullptr, true},        {nullptr, nullptr, "wayland-0", true},
        {nullptr, "", "wayland-0", true},      {"", ":0", nullptr, true},
        {"desktop", ":0", nullptr, true},      {"headless", ":0", "wayland-0", false},
        {"headless", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // std::string must not be built from a null pointer, so an unset value is printed as
        // "(unset)", which also tells it from an empty one.
        SCOPED_TRACE(std::string(c.shellChoice ? c.shellChoice : "(unset)") + " " +
                     (c.display ? c.display : "(unset)") + " " +
                     (c.waylandDisplay ? c.waylandDisplay : "(unset)"));
        EXPECT_EQ(c.named, desktopNamed(c.shellChoice, c.display, c.waylandDisplay));
    }
}

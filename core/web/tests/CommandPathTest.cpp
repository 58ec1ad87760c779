// The service, operation and host that command paths and Host headers name.
#include "CommandPath.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

TEST(CommandPathTest, AppPathsGiveServiceAndOperation)
{
    const struct {
        const char* path;
        bool found;
        const char* service;
        const char* operation;
        bool urlAuth;
    } cases[] = {
        {"/app/x", true, "x", "", false},
        {"/app/x/", true, "x", "", false},
        {"/app/x/y/z", true, "x", "y/z", false},
        {"/app/", false, "", "", false},
        {"/a/app/svc/op", true, "svc", "op", false},  // the first "/app/" anywhere
        {"/getaudio/x.mp3", true, "getaudio", "song.mp3", true},
        {"/app/getaudio/", true, "getaudio", "", false},
        {"/other", false, "", "", false},
    };
    for (const auto& c : cases) {
        std::string service, operation;
        bool urlAuth = true;
        EXPECT_EQ(c.found, Core::parseAppCommand(c.path, service, operation, urlAuth)) << c.path;
        if (!c.found) continue;
        EXPECT_EQ(c.service, service) << c.path;
        EXPECT_EQ(c.operation, operation) << c.path;
        EXPECT_EQ(c.urlAuth, urlAuth) << c.path;
    }
}

TEST(CommandPathTest, CorePathsAndTheDownloadRoute)
{
    const struct {
        const char* path;
        const char* operation;
        bool urlAuth;
    } cases[] = {
        {"/core/a/b", "a/b", false},
        {"/core/", "", false},
        {"/core/getfilelist", "getfilelist", false},
        {"/download", "downloadfile", true},
        {"/downloadx/y", "downloadfile", true},
    };
    for (const auto& c : cases) {
        bool urlAuth = !c.urlAuth;
        EXPECT_EQ(c.operation, Core::coreOperation(c.path, urlAuth)) << c.path;
        EXPECT_EQ(c.urlAuth, urlAuth) << c.path;
    }
}

TEST(CommandPathTest, HostHeaderGetsItsDefaultPortAndName)
{
    const struct {
        const char* value;
        bool https;
        const char* address;
        const char* name;
    } cases[] = {
        {"", false, "", ""},
        {"box:8080", false, "box:8080", "box"},
        {"box", false, "box:80", "box"},
        {"box", true, "box:443", "box"},
        {"[::1]:99", false, "[::1]:99", "[::1]"},
        {"[::1]", true, "[::1]:443", "[::1]"},
        {"[::1", false, "[::1:80", "[::1"},
        {"a:b:c", false, "a:b:c", "a"},
    };
    for (const auto& c : cases) {
        std::string address = "x", name = "x";
        Core::splitHostHeader(c.value, c.https, address, name);
        EXPECT_EQ(c.address, address) << c.value;
        EXPECT_EQ(c.name, name) << c.value;
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

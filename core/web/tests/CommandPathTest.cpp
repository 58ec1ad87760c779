// The service, operation and host that command paths and Host headers name.
#include "CommandPath.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

// Checks with tables of inputs how command paths give an operation, some with a service, and how a
// Host value becomes an address with a port and a bare name. The last test takes addresses in the
// form the Host test expects and settles which of them hold a name to look up.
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
        // Starts true, so a row that expects false fails unless the call clears it.
        bool urlAuth = true;
        EXPECT_EQ(c.found, Core::parseAppCommand(c.path, service, operation, urlAuth)) << c.path;
        // For a path that names no service just the return value counts; the outputs are left
        // unchecked.
        if (!c.found) continue;
        EXPECT_EQ(c.service, service) << c.path;
        EXPECT_EQ(c.operation, operation) << c.path;
        EXPECT_EQ(c.urlAuth, urlAuth) << c.path;
    }
}

TEST(CommandPathTest, CorePathsAndTheDownloadRoute)
{
    // The download route matches by its beginning: "/downloadx/y" gives the same operation as
    // "/download", and the rest of the path is dropped.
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
        // Starts as the opposite of the expected value, so the call has to write it in every row.
        bool urlAuth = !c.urlAuth;
        EXPECT_EQ(c.operation, Core::coreOperation(c.path, urlAuth)) << c.path;
        EXPECT_EQ(c.urlAuth, urlAuth) << c.path;
    }
}

TEST(CommandPathTest, HostHeaderGetsItsDefaultPortAndName)
{
    // A default port, 80 or 443 by scheme, is added where none is found. "[::1" lacks its closing
    // bracket, so its colons do not count as a port and it becomes "[::1:80".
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
        // Neither "x" may survive: an empty header value has to empty both strings.
        std::string address = "x", name = "x";
        Core::splitHostHeader(c.value, c.https, address, name);
        EXPECT_EQ(c.address, address) << c.value;
        EXPECT_EQ(c.name, name) << c.value;
    }
}

TEST(CommandPathTest, OnlyHostNamesAreLeftToTheLookUpWithThePortTheyCameWith)
{
    // Without brackets the first colon ends the host, so "a:b:c" splits into "a" and "b:c". A host
    // of digits alone can be an IPv4 literal: 2130706433 is 127 * 2^24 + 1, which is 127.0.0.1.
    const struct {
        const char* address;  // as splitHostHeader makes it
        bool lookedUp;
        const char* host;
        const char* port;
    } cases[] = {
        {"box.lan:80", true, "box.lan", "80"},
        {"box:http", true, "box", "http"},
        {"box:", true, "box", ""},
        {"a:b:c", true, "a", "b:c"},
        {"[box.lan]:82", true, "box.lan", "82"},
        {"::1:80", true, "", ":1:80"},  // the host before the first ":" is empty, no literal
        // Read without a look-up: literals, "localhost", and what the reader refuses first.
        {"127.0.0.1:8080", false, "", ""},
        {"2130706433:80", false, "", ""},
        {"[::1]:99", false, "", ""},
        {"[fe80::1%lo]:99", false, "", ""},
        {"localhost:80", false, "", ""},
        {"LocalHost:80", false, "", ""},
        {"/run/x:80", false, "", ""},
        {"[box.lan:80", false, "", ""},
        {"[box.lan]x:80", false, "", ""},
        {"box.lan", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // When there is nothing to look up, both outputs must come back empty and not keep their
        // old text.
        std::string host = "x", port = "x";
        EXPECT_EQ(c.lookedUp, Core::hostNameToLookUp(c.address, host, port));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

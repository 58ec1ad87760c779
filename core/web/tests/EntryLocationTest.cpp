// Where "/" sends a browser, as a pure function of the request's headers and the environment.
#include "EntryLocation.h"
#include "FakeWebEnvironment.h"

#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Orvane::Core::entryLocation;
using Orvane::Test::FakeWebEnvironment;

namespace {

// Both addresses and headers are plain data, so a new case needs only a new row in the table.
struct LocationCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* location;
};

TEST(EntryLocation, OnlyTheFirstForwardedForHeaderEqualToThePublicAddressLeadsToTheLAN)
{
    // The expected LAN address takes its scheme and port from the fake's defaults, https false and
    // port 10001.
    FakeWebEnvironment env;
    env.publicIP = "203.0.113.4";
    env.privateIP = "192.168.1.5";
    const std::string lan = "http://192.168.1.5:10001/ui/core/index.html";
    const LocationCase cases[] = {
        {"the public address", {{"X-Forwarded-For", "203.0.113.4"}}, lan.c_str()},
        {"any spelling of the name", {{"x-forwarded-for", "203.0.113.4"}}, lan.c_str()},
        {"no header", {}, "/ui/core/index.html"},
        {"another address", {{"X-Forwarded-For", "203.0.113.40"}}, "/ui/core/index.html"},
        {"a list holding it",
         {{"X-Forwarded-For", "10.0.0.1, 203.0.113.4"}},
         "/ui/core/index.html"},
        {"only a later header holds it",
         {{"X-Forwarded-For", "10.0.0.1"}, {"X-Forwarded-For", "203.0.113.4"}},
         "/ui/core/index.html"},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::HTTPRequest head("GET", "/");
        for (const auto& header : c.headers) head.add(header.first, header.second);
        EXPECT_EQ(entryLocation(head, env), c.location);
    }
}

}  // namespace

/*
 * Checks two helpers for web requests. isLocalRequest gets messages whose location and client
 * address vary while the Host address stays on loopback, so a check that looked at the Host would
 * fail the remote rows. guestCookieToken is checked for its form and for giving the same value
 * again.
 */
#include "orvane/context/RequestOrigin.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using Orvane::Data::AuthKey;

Orvane::Data::MessagePtr requestFrom(int location, const char* clientIP) {
    Orvane::Data::MessagePtr message(new Orvane::Data::Message());
    message->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                                static_cast<AuthKey::AuthLocation>(location)));
    // Null leaves the field out, while "" stores an empty string. The table has a row for both,
    // and both are remote at location 0.
    if (clientIP) (*message)["HTTPRequest"]["HTTPClientIP"] = std::string(clientIP);
    // The Host header's address never counts.
    (*message)["HTTPRequest"]["HTTPHostIP"] = std::string("127.0.0.1");
    return message;
}

TEST(RequestOriginTest, LocalByLocationOrByTheConnectionsAddress) {
    const struct {
        int location;
        const char* clientIP;
        bool local;
    } cases[] = {
        {100, nullptr, true},           {100, "203.0.113.5", true},
        {50, "127.0.0.1", false},       {50, "192.168.1.4", false},
        {0, "127.0.0.1", true},         {0, "192.168.1.4", true},
        {0, "10.1.2.3", true},          {0, "172.16.0.9", true},
        {70, "::1", true},              {0, "::ffff:192.168.0.2", true},
        {0, "::ffff:8.8.8.8", false},   {0, "203.0.113.5", false},
        {0, "2001:db8::1", false},      {0, nullptr, false},
        {0, "", false},                 {0, "localhost", false},
        {0, "127.0.0.1:80", false},
    };
    for (const auto& c : cases) {
        // Null needs its own text, as appending a null pointer to a std::string is undefined.
        SCOPED_TRACE(std::to_string(c.location) + " " + (c.clientIP ? c.clientIP : "(none)"));
        EXPECT_EQ(c.local, Orvane::Util::isLocalRequest(requestFrom(c.location, c.clientIP)));
    }
    EXPECT_FALSE(Orvane::Util::isLocalRequest(Orvane::Data::MessagePtr()));
    // An address of another type is no address.
    Orvane::Data::MessagePtr typed = requestFrom(0, nullptr);
    (*typed)["HTTPRequest"]["HTTPClientIP"] = 127;
    EXPECT_FALSE(Orvane::Util::isLocalRequest(typed));
}

TEST(RequestOriginTest, GuestCookieTokenIsFixedForTheProcess) {
    const std::string token = Orvane::Util::guestCookieToken();
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9]{8}"))) << token;
    EXPECT_EQ(token, Orvane::Util::guestCookieToken());
}

}  // namespace

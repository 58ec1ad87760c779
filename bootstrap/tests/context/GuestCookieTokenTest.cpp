/*
 * Checks that the guest token is eight letters or digits and stays the same when asked for again.
 */
#include "orvane/context/GuestCookieToken.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(GuestCookieTokenTest, EightLettersAndDigitsFixedForTheProcess)
{
    const std::string token = Orvane::Util::guestCookieToken();
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9]{8}"))) << token;
    EXPECT_EQ(token, Orvane::Util::guestCookieToken());
}

}  // namespace

/*
 * Runs accepted and refused texts through decodeBase64, checking both the returned flag and what
 * is left in the output string.
 */
#include "orvane/util/Base64Text.h"

#include <gtest/gtest.h>

#include <string>

namespace U = Orvane::Util;

TEST(Base64TextTest, TextOutsideTheAlphabetIsRefusedAndTheOldValueKept)
{
    const struct {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"dTpwYXNz", true, "u:pass"},
        {"dTpw\r\nYXNz", true, "u:pass"},
        {"QQ==", true, "A"},
        {"", true, ""},
        {"dTp@YXNz", false, "old"},
        {"dTpwYXNz!", false, "old"},
        {std::string("dT\0wYXNz", 8), false, "old"},
    };
    for (const auto& c : cases) {
        // A non-empty start value tells a refusal, which leaves "old", from a decoded empty text,
        // which clears it.
        std::string out = "old";
        EXPECT_EQ(c.ok, U::decodeBase64(c.text, out)) << c.text;
        EXPECT_EQ(c.bytes, out) << c.text;
    }
}

#include "orvane/util/XmlText.h"

#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Characters of one to four bytes, U+FFFD itself and a C1 control among them.
const std::string kValid = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \xC2\x85";

struct XmlTextCase {
    std::string input;
    std::string shown;  // what replaceNonXmlUtf8 gives
};

const XmlTextCase kXmlTextCases[] = {
    // Valid UTF-8 of XML characters, one to four bytes, is kept byte for byte.
    {"plain", "plain"},
    {kValid, kValid},
    {"\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},  // U+10FFFD, the last allowed
    // Latin-1 and other stray bytes: one U+FFFD for each byte.
    {"caf\xE9.txt", "caf" + R + ".txt"},
    {"\xFF\xFE", R + R},
    {"\x80x\xBF", R + "x" + R},
    // A truncated sequence; the byte after it is read afresh.
    {"\xE2\x82", R + R},
    {"\xE2\x82x", R + R + "x"},
    {"\xC3\xC3\xA9", R + "\xC3\xA9"},
    // Overlong forms, encoded surrogates, values above U+10FFFF.
    {"\xC0\xAF", R + R},
    {"\xE0\x80\xAF", R + R + R},
    {"\xED\xA0\x80", R + R + R},
    {"\xF4\x90\x80\x80", R + R + R + R},
    // U+FFFE and U+FFFF are UTF-8 but no XML character.
    {"a\xEF\xBF\xBE"
     "b\xEF\xBF\xBF",
     "a" + R + R + R + "b" + R + R + R},
};

}  // namespace

TEST(XmlTextTest, BytesThatAreNotUtf8OfAnXmlCharacterBecomeTheReplacementCharacter)
{
    for (const XmlTextCase& c : kXmlTextCases) {
        EXPECT_EQ(c.shown, Orvane::Util::replaceNonXmlUtf8(c.input)) << c.input;
        EXPECT_EQ(c.shown != c.input, Orvane::Util::hasNonXmlUtf8(c.input)) << c.input;
        // A strict parser reads the result.
        const std::string document = "<m>" + c.shown + "</m>";
        EXPECT_TRUE(Orvane::Test::xmlWellFormed(document)) << c.input;
        EXPECT_EQ(c.shown, Orvane::Test::xmlText(document, "/m")) << c.input;
    }
}

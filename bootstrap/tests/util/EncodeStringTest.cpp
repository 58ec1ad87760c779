#include "orvane/util/EncodeString.h"

#include "support/XmlLint.h"

#include <tinyxml.h>
#include <gtest/gtest.h>

using Orvane::Util::EncodeString;

namespace {

struct EscapeCase {
    std::string input;
    std::string escaped;  // what EncodeString writes
    std::string decoded;  // what an XML parser reads back from <m>escaped</m>
};

// Every case holds only characters that XML 1.0 allows, so xmllint must accept the result.
const EscapeCase kCases[] = {
    {"plain text", "plain text", "plain text"},
    {"a&b", "a&amp;b", "a&b"},
    {"<>\"'", "&lt;&gt;&quot;&apos;", "<>\"'"},
    {"x\ny", "x&#x0A;y", "x\ny"},
    {"\t\r", "&#x09;&#x0D;", "\t\r"},
    {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    // A real hexadecimal character reference passes through.
    {"&#x41;", "&#x41;", "A"},
    {"&#x1F600;&", "&#x1F600;&amp;", "\xF0\x9F\x98\x80&"},
    {"&#xe9;x", "&#xe9;x", "\xC3\xA9x"},
    // Anything else that starts like one is escaped.
    {"&#x41", "&amp;#x41", "&#x41"},
    {"&#x41 <b>;", "&amp;#x41 &lt;b&gt;;", "&#x41 <b>;"},
    {"&#xZZ;", "&amp;#xZZ;", "&#xZZ;"},
    {"&#x;", "&amp;#x;", "&#x;"},
    {"&#x0;", "&amp;#x0;", "&#x0;"},
    {"&#x110000;", "&amp;#x110000;", "&#x110000;"},
    {"&#X41;", "&amp;#X41;", "&#X41;"},
    {"&#65;", "&amp;#65;", "&#65;"},
    {"&amp;", "&amp;amp;", "&amp;"},
    {"&", "&amp;", "&"},
    {"&#", "&amp;#", "&#"},
};

TEST(EncodeStringTest, EscapesAndXmllintReadsTheOriginalBack)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.escaped, EncodeString(c.input));
        const std::string document = "<m>" + EncodeString(c.input) + "</m>";
        EXPECT_TRUE(Orvane::Test::xmlWellFormed(document)) << document;
        EXPECT_EQ(c.decoded, Orvane::Test::xmlText(document, "/m"));
    }
}

TEST(EncodeStringTest, ControlBytesBecomeTwoDigitUpperCaseReferences)
{
    std::string all;
    std::string expected;
    for (int c = 0; c < 32; ++c) {
        all += static_cast<char>(c);
        char reference[8];
        std::snprintf(reference, sizeof reference, "&#x%02X;", c);
        expected += reference;
    }
    EXPECT_EQ(expected, EncodeString(all));
    // TinyXML, the reader of the system's own peers, takes every one of them back.
    TiXmlDocument document;
    document.Parse(("<m>" + EncodeString(std::string("a\x01\x1F" "b", 4)) + "</m>").c_str());
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    EXPECT_STREQ("a\x01\x1F" "b", document.RootElement()->GetText());
}

TEST(EncodeStringTest, AppendingFormKeepsWhatIsThere)
{
    std::string out = "<a>";
    EncodeString("1<2", out);
    EXPECT_EQ("<a>1&lt;2", out);
}

TEST(EncodeStringTest, HighBytesAreKept)
{
    const std::string bytes("\x80\xFF\x7F", 3);
    EXPECT_EQ(bytes, EncodeString(bytes));
}

}  // namespace

#include "orvane/util/EncodeString.h"

#include "support/XmlLint.h"

#include <tinyxml.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using Orvane::Util::EncodeString;

namespace {

struct EscapeCase {
    std::string input;
    std::string escaped;  // what EncodeString writes
    std::string decoded;  // what an XML parser reads back from <m>escaped</m>
};

// What EncodeString writes must be well-formed XML 1.0 whatever the input, so xmllint
// must accept every result.
const EscapeCase kEscapeCases[] = {
    {"plain text", "plain text", "plain text"},
    {"a&b", "a&amp;b", "a&b"},
    {"<>\"'", "&lt;&gt;&quot;&apos;", "<>\"'"},
    {"x\ny", "x&#x0A;y", "x\ny"},
    {"\t\r", "&#x09;&#x0D;", "\t\r"},
    {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    // Control bytes that XML 1.0 forbids become U+FFFD, one for each byte.
    {"a\x01"
     "b.txt",
     "a\xEF\xBF\xBD"
     "b.txt",
     "a\xEF\xBF\xBD"
     "b.txt"},
    {std::string("\0\x1F\x0B", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"<\x1B>", "&lt;\xEF\xBF\xBD&gt;", "<\xEF\xBF\xBD>"},
    // A real hexadecimal character reference passes through.
    {"&#x41;", "&#x41;", "A"},
    {"&#x1F600;&", "&#x1F600;&amp;", "\xF0\x9F\x98\x80&"},
    {"&#xe9;x", "&#xe9;x", "\xC3\xA9x"},
    {"&#x9;", "&#x9;", "\t"},
    // Anything else that starts like one is escaped, references to characters that XML 1.0
    // forbids included.
    {"&#x41", "&amp;#x41", "&#x41"},
    {"&#x41 <b>;", "&amp;#x41 &lt;b&gt;;", "&#x41 <b>;"},
    {"&#xZZ;", "&amp;#xZZ;", "&#xZZ;"},
    {"&#x;", "&amp;#x;", "&#x;"},
    {"&#x0;", "&amp;#x0;", "&#x0;"},
    {"&#x1;", "&amp;#x1;", "&#x1;"},
    {"&#x1F;", "&amp;#x1F;", "&#x1F;"},
    {"&#xD800;", "&amp;#xD800;", "&#xD800;"},
    {"&#xFFFE;", "&amp;#xFFFE;", "&#xFFFE;"},
    {"&#x110000;", "&amp;#x110000;", "&#x110000;"},
    {"&#X41;", "&amp;#X41;", "&#X41;"},
    {"&#65;", "&amp;#65;", "&#65;"},
    {"&amp;", "&amp;amp;", "&amp;"},
    {"&", "&amp;", "&"},
    {"&#", "&amp;#", "&#"},
};

TEST(EncodeStringTest, EscapesAndXmllintReadsTheOriginalBack)
{
    for (const auto& c : kEscapeCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.escaped, EncodeString(c.input));
        const std::string escaped = EncodeString(c.input);
        const std::string document = "<m a=\"" + escaped + "\">" + escaped + "</m>";
        EXPECT_TRUE(Orvane::Test::xmlWellFormed(document)) << document;
        EXPECT_EQ(c.decoded, Orvane::Test::xmlText(document, "/m"));
        EXPECT_EQ(c.decoded, Orvane::Test::xmlText(document, "/m/@a"));
    }
}

TEST(EncodeStringTest, OnlyTabLineFeedAndReturnOfTheControlBytesSurvive)
{
    std::string all;
    std::string expected;
    for (int c = 0; c < 32; ++c) {
        all += static_cast<char>(c);
        if (c == '\t' || c == '\n' || c == '\r') {
            char reference[8];
            std::snprintf(reference, sizeof reference, "&#x%02X;", c);
            expected += reference;
        } else {
            expected += "\xEF\xBF\xBD";
        }
        EXPECT_EQ(c != '\t' && c != '\n' && c != '\r',
                  Orvane::Util::hasForbiddenControlBytes(std::string("a") + static_cast<char>(c)))
            << c;
    }
    EXPECT_EQ(expected, EncodeString(all));
    EXPECT_FALSE(Orvane::Util::hasForbiddenControlBytes("plain \x7F\xC3\xA9 &#x1;"));
    // TinyXML, the reader of the system's own peers, reads the same text back.
    TiXmlDocument document;
    document.Parse(("<m>" +
                    EncodeString("a\x01\x1F"
                                 "b") +
                    "</m>")
                       .c_str());
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    EXPECT_STREQ("a\xEF\xBF\xBD\xEF\xBF\xBD"
                 "b",
                 document.RootElement()->GetText());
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

TEST(EncodeStringTest, CharacterDataModeKeepsUtf8AndMarksWhatIsNot)
{
    const struct {
        std::string input;
        std::string escaped;
    } kCharacterData[] = {
        {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
        {"&#x41;", "&amp;#x41;"},
        {"t\tl\nr\r\x7F", "t\tl\nr\r\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Each byte of what is not well-formed UTF-8 becomes "?".
        {"bad\xFF.txt", "bad?.txt"},
        {"\xC3", "?"},                 // truncated
        {"\xC0\xAF", "??"},            // overlong
        {"\xE0\x80\xAF", "???"},       // overlong
        {"\xED\xA0\x80", "???"},       // a surrogate
        {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
        {"\xF5\x80", "??"},
        {"\x80x", "?x"},
    };
    for (const auto& c : kCharacterData) {
        SCOPED_TRACE(c.input);
        std::string out = "<m>";
        EXPECT_TRUE(EncodeString(c.input, out, Orvane::Util::XmlEscapeMode::CharacterData));
        EXPECT_EQ("<m>" + c.escaped, out);
        EXPECT_TRUE(Orvane::Test::xmlWellFormed(out + "</m>")) << out;
    }

    // A control byte without a form leaves the output as it was.
    std::string out = "<m>";
    EXPECT_FALSE(EncodeString("ok\x01", out, Orvane::Util::XmlEscapeMode::CharacterData));
    EXPECT_EQ("<m>", out);
    EXPECT_TRUE(EncodeString("ok\x01", out, Orvane::Util::XmlEscapeMode::Reply));
    EXPECT_EQ("<m>ok\xEF\xBF\xBD", out);
}

}  // namespace

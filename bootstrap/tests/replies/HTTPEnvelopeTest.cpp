/*
 * Pins down the XML reply that HTTP writes and reads back, and its mapping from file names to
 * content types. What getXMLResult produces is compared as text, read back by path with xmlText,
 * and fed to parseXMLResult. The parsing tests preset their outputs, because the parser changes
 * only what the text supplies and leaves the rest to the caller. Most cases sit in tables whose
 * loops name the failing row. The tests share no state, so their order does not matter.
 */
#include "orvane/replies/HTTP.h"

#include "support/XmlLint.h"

#include <gtest/gtest.h>

using Orvane::Util::HTTP;
using Orvane::Test::xmlText;
using Orvane::Test::xmlWellFormed;

namespace {

TEST(HTTPEnvelopeTest, SevenPiecesInOrderWithEscapedTexts)
{
    // The ampersand in the type and the angle bracket in the message must both be escaped, and
    // true is written as 1. The whole reply is one line without blanks between elements.
    EXPECT_EQ("<commands><command><type>a&amp;b</type><result>1</result>"
              "<message>x&lt;y</message></command></commands>",
              HTTP::getXMLResult("a&b", true, "x<y"));
}

// The expected result is given as text as well as a number, so the check does not depend on a
// conversion done in the test.
struct EnvelopeCase {
    std::string type;
    int result;
    std::string message;
    std::string resultText;
};

TEST(HTTPEnvelopeTest, XmllintReadsTypeResultAndMessageBack)
{
    // The results include both ends of a 32-bit int. The lowest is written as a subtraction
    // because 2147483648 does not fit an int, so negating it would not give an int constant.
    const EnvelopeCase cases[] = {
        {"login", 1, "Welcome", "1"},
        {"AuthenticationFailed", 0, "Wrong \"password\" & 'name'", "0"},
        {"move", -3, "line one\nline two\ttab", "-3"},
        {"x", 2147483647, "", "2147483647"},
        {"y", -2147483647 - 1, "<b>&#x41;</b>", "-2147483648"},
        {"", 7, "caf\xC3\xA9 &#xe9;", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string xml = HTTP::getXMLResult(c.type, c.result, c.message);
        ASSERT_TRUE(xmlWellFormed(xml)) << xml;
        EXPECT_EQ(c.type, xmlText(xml, "/commands/command/type"));
        EXPECT_EQ(c.resultText, xmlText(xml, "/commands/command/result"));
        // One message holds a line break, yet the reply must not. The break has to be written as a
        // character reference, which the reader turns back into a break.
        EXPECT_EQ(xml.find('\n'), std::string::npos);
        EXPECT_EQ(xml.find("<?xml"), std::string::npos);
    }
    // The message comes back as written, except that a character reference it held is read.
    EXPECT_EQ("line one\nline two\ttab",
              xmlText(HTTP::getXMLResult("m", 1, "line one\nline two\ttab"),
                      "/commands/command/message"));
    // An ampersand that begins a character reference is not escaped again, so &#x41; returns as
    // the letter A, while the angle brackets around it return as written.
    EXPECT_EQ("<b>A</b>",
              xmlText(HTTP::getXMLResult("m", 1, "<b>&#x41;</b>"), "/commands/command/message"));
}

TEST(HTTPEnvelopeTest, BooleanFormWritesOneOrZero)
{
    EXPECT_EQ(HTTP::getXMLResult("t", 1, "m"), HTTP::getXMLResult("t", true, "m"));
    EXPECT_EQ(HTTP::getXMLResult("t", 0, "m"), HTTP::getXMLResult("t", false, "m"));
}

TEST(HTTPEnvelopeTest, ParseReadsWhatGetXMLResultWrote)
{
    const std::string texts[] = {"plain", "a&b <c> \"d\" 'e'", "caf\xC3\xA9", "x\ny"};
    for (const auto& text : texts) {
        std::string type, message;
        // The preset is false, so a true can only come from the parser. The second parse then
        // starts from that true and must turn it to false.
        bool success = false;
        ASSERT_TRUE(
            HTTP::parseXMLResult(HTTP::getXMLResult(text, true, text), type, success, message));
        EXPECT_EQ(text, type);
        EXPECT_EQ(text, message);
        EXPECT_TRUE(success);
        ASSERT_TRUE(
            HTTP::parseXMLResult(HTTP::getXMLResult(text, false, text), type, success, message));
        EXPECT_FALSE(success);
    }
}

// Builds the deeply nested row of the parse table without writing out its 40 tags.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The expected outputs tell apart three outcomes: a value that was read, a preset kept because
// nothing was supplied, and a refused text that changed nothing.
struct ParseCase {
    const char* name;
    std::string xml;
    bool parsed;
    std::string type;  // expected outputs, starting from "T", true, "M"
    bool success;
    std::string message;
};

TEST(HTTPEnvelopeTest, ParseTable)
{
    // Only a result of 1 means success: "2" and "x" give false, while " 1abc" and "+1" still read
    // as 1. A missing or empty element keeps its preset, and of repeated elements the first
    // counts, so the later result 0 is ignored. One command directly inside commands is enough to
    // parse, even without a type or message. The nested row reaches 42 levels: commands, command
    // and 40 more.
    const ParseCase cases[] = {
        {"only a result of 2", "<commands><command><result>2</result></command></commands>", true,
         "T", false, "M"},
        {"result with blank and letters",
         "<commands><command><result> 1abc</result></command></commands>", true, "T", true, "M"},
        {"result +1", "<commands><command><result>+1</result></command></commands>", true, "T",
         true, "M"},
        {"result without digits", "<commands><command><result>x</result></command></commands>",
         true, "T", false, "M"},
        {"empty elements keep outputs",
         "<commands><command><type/><result></result><message></message></command></commands>",
         true, "T", true, "M"},
        {"first of each wins",
         "<commands><command><type>a</type><type>b</type><message>m1</message>"
         "<message>m2</message><result>1</result><result>0</result></command></commands>",
         true, "a", true, "m1"},
        {"references decoded",
         "<commands><command><type>&lt;t&gt;</type><message>&#x41;&amp;&#x0A;b</message>"
         "</command></commands>",
         true, "<t>", true, "A&\nb"},
        {"empty commands", "<commands/>", false, "T", true, "M"},
        {"command not directly inside",
         "<commands><x><command><type>z</type></command></x></commands>", false, "T", true, "M"},
        {"other root", "<reply><command><type>z</type></command></reply>", false, "T", true, "M"},
        {"malformed", "<commands><command><type>z</command></commands>", false, "T", true, "M"},
        {"empty text", "", false, "T", true, "M"},
        {"not xml", "hello", false, "T", true, "M"},
        // Text the XML reader could overrun or recurse on too deeply is refused unread.
        {"cut inside a UTF-8 sequence",
         "<commands><command><type>z</type></command></commands><!-- \xE5", false, "T", true, "M"},
        {"nested too deeply",
         "<commands><command><type>z</type>" + repeat("<a>", 40) + repeat("</a>", 40) +
             "</command></commands>",
         false, "T", true, "M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The presets are renewed for each row, so a value left by one row cannot pass for the
        // output of the next. They also differ from what an empty output would hold.
        std::string type = "T", message = "M";
        bool success = true;
        EXPECT_EQ(c.parsed, HTTP::parseXMLResult(c.xml, type, success, message));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.success, success);
        EXPECT_EQ(c.message, message);
    }
}

TEST(HTTPEnvelopeTest, ContentTypeTable)
{
    // The type follows from the text after the last dot, whatever its letter case, so
    // "archive.tar.gz" is looked up as gz and gets the general binary type. A dot before the last
    // slash or backslash belongs to a folder and does not count. Only "tiff" is known as an image,
    // not "tif".
    const std::pair<const char*, const char*> cases[] = {
        {"a.png", "image/png"},
        {"/x/y/Photo.JPG", "image/jpeg"},
        {"C:\\pics\\b.jpeg", "image/jpeg"},
        {"index.html", "text/html"},
        {"index.HTM", "text/html"},
        {"r.xml", "text/xml"},
        {"g.gif", "image/gif"},
        {"t.tiff", "image/tiff"},
        {"t.tif", "application/octet-stream"},
        {"s.css", "text/css"},
        {"favicon.ico", "image/x-icon"},
        {"n.txt", "text/plain"},
        {"d.pdf", "application/pdf"},
        {"app.js", "text/javascript"},
        {"w.doc", "application/msword"},
        {"p.ppt", "application/vnd.ms-powerpoint"},
        {"p.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"w.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"e.xls", "application/vnd.ms-excel"},
        {"e.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"song.mp3", "audio/mpeg"},
        {"m.mov", "video/quicktime"},
        {"m.mp4", "video/mp4"},
        {"m.wmv", "video/x-ms-wmv"},
        {"m.mpeg", "video/mpeg"},
        {"m.mpg", "video/mpeg"},
        {"m.avi", "video/x-msvideo"},
        {"r.cr2", "image/raw"},
        {"r.NEF", "image/raw"},
        {"r.crw", "image/raw"},
        {"r.raf", "image/raw"},
        {"r.pef", "image/raw"},
        {"r.arw", "image/raw"},
        {"z.zip", "application/zip"},
        {"v.webm", "video/webm"},
        {"v.ogv", "video/ogg"},
        {"a.ogg", "application/ogg"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"folder.png/README", "application/octet-stream"},
        {"folder.png\\README", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, HTTP::getHTTPContentType(c.first)) << c.first;
}

}  // namespace

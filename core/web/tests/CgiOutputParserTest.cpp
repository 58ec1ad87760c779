// The CGI output parser: header lines, "Status", and where the body begins.
#include "CgiOutputParser.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

// Checks that the parser gets the same headers, status, reason and body from CGI output however
// that output is cut into pieces. Each row holds one output and the state expected after it. The
// test feeds a row to a fresh parser twice, once whole and once byte by byte, and compares the
// results.
struct ParseCase {
    const char* name;
    std::string output;
    int status;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Tells an empty body from a header section that never ended: the body is empty in both, but
    // this is true just for the first.
    bool inBody;
};

TEST(CgiOutputParserTest, ReadsHeaderLinesStatusAndBody)
{
    typedef std::vector<std::pair<std::string, std::string>> H;
    // Rows without a Status line expect 200 and "OK". Spaces around later colons go too, so "1\nB:
    // 2" becomes "1\nB:2". A repeated name keeps its first spelling and takes the last value.
    const std::vector<ParseCase> cases = {
        {"status and reason", "Status: 404 Not Found\r\nContent-Type: text/html\r\n\r\ngone\r\n",
         404, "Not Found", H{{"Status", "404 Not Found"}, {"Content-Type", "text/html"}},
         "gone\r\n", true},
        {"status alone keeps the reason", "Status: 500\r\n\r\n", 500, "OK", H{{"Status", "500"}},
         "", true},
        {"a later line does not reset the status", "Status: 302 Found\r\nLocation: /x\r\n\r\n", 302,
         "Found", H{{"Status", "302 Found"}, {"Location", "/x"}}, "", true},
        {"the last of two lines of a name", "Set-Cookie: a=1\r\nset-cookie: b=2\r\n\r\n", 200, "OK",
         H{{"Set-Cookie", "b=2"}}, "", true},
        {"colons join the value without spaces", "Location :  http://h:8/p \r\n\r\n", 200, "OK",
         H{{"Location", "http://h:8/p"}}, "", true},
        {"lines without a value are ignored", "junk\r\nEmpty:\r\nA: 1\r\n\r\nb", 200, "OK",
         H{{"A", "1"}}, "b", true},
        {"a CR and the byte after it are dropped", "A: 1\rxB\r\n\r\n", 200, "OK", H{{"A", "1B"}},
         "", true},
        {"a lone LF stays in the line", "A: 1\nB: 2\r\n\r\n", 200, "OK", H{{"A", "1\nB:2"}}, "",
         true},
        {"unfinished header section", "A: 1\r\nB: 2", 200, "OK", H{{"A", "1"}}, "", false},
        {"the body keeps every byte", std::string("\r\n\r\nA: 1\r\n\0x", 12), 200, "OK", H{},
         std::string("\r\nA: 1\r\n\0x", 10), true},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte by byte and all at once give the same.
        for (bool whole : {true, false}) {
            Core::CgiOutputParser parser;
            if (whole) {
                parser.feed(c.output.data(), c.output.size());
            } else {
                // Here CR and LF come in separate calls, so the parser must remember its place in
                // a line between calls.
                for (char ch : c.output) parser.feed(&ch, 1);
            }
            EXPECT_EQ(c.status, parser.status());
            EXPECT_EQ(c.reason, parser.reason());
            EXPECT_EQ(c.headers, parser.headers());
            EXPECT_EQ(c.body, parser.body());
            EXPECT_EQ(c.inBody, parser.inBody());
            EXPECT_TRUE(parser.anyOutput());
        }
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

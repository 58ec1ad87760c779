// The end-to-end harness sends plain requests itself (support/HttpRequest.h): the requests it
// takes must be the bytes curl sends, the cookie file must stay as curl leaves it, and all
// else must go to curl. The expected texts below are what curl 7.88 sent and wrote.

#include "support/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

// The port is explicit and there is no slash at the end: each case appends its own path, and the
// bare text serves below as the URL without a path, which is refused.
const std::string kServer = "http://127.0.0.1:8080";

// Each case goes through two steps: read() takes the curl arguments and the URL apart, then
// bytes() puts the request together. The comparison is of the whole text, so the order of the
// headers, the case of the escapes and every space count.
TEST(HttpRequestTest, PlainRequestsAreTheBytesCurlSends)
{
    struct Case {
        const char* what;
        std::string url;
        std::vector<std::string> args;
        std::string cookie;
        std::string expected;
    };
    // The agent here must match the one handed to bytes() below. These two lines stand together
    // after Host, or after Authorization when a user is given, unless a given header replaces one
    // of them.
    const std::string common = "User-Agent: curl/7\r\nAccept: */*\r\n";
    // This ends with the empty line that closes the headers, so a case that uses it appends its
    // body directly.
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
    // The form fields show the encoding: "x=a b&c=\xC3\xA9/~*" becomes x=a+b%26c%3D%C3%A9%2F~%2A
    // (25 bytes), "=q r" loses its leading sign and becomes q+r (3), "plain+" becomes plain%2B
    // (8), and -d keeps its line break as given (6). With three joining signs that makes the
    // Content-Length of 45. A body gets escapes in capitals, but data moved to the query by -G
    // gets small ones, even those the caller wrote: %2F becomes %2f, while %zz is no escape and
    // stays.
    const Case cases[] = {
        {"a GET",
         kServer + "/core/getsystemstatus?x=1",
         {},
         "",
         "GET /core/getsystemstatus?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "\r\n"},
        {"the jar's cookies",
         kServer + "/",
         {},
         "a=1; b=",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "Cookie: a=1; b=\r\n\r\n"},
        {"form fields, only the content encoded, joined with &",
         kServer + "/core/p",
         {"--data-urlencode", "x=a b&c=\xC3\xA9/~*", "--data-urlencode", "=q r", "--data-urlencode",
          "plain+", "-d", "l1\r\nl2"},
         "",
         "POST /core/p HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "Content-Length: 45\r\n" +
             form + "x=a+b%26c%3D%C3%A9%2F~%2A&q+r&plain%2B&l1\r\nl2"},
        {"a method without data",
         kServer + "/x",
         {"-X", "POST"},
         "",
         "POST /x HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "\r\n"},
        {"a method, a content type and data",
         kServer + "/",
         {"-H", "Content-Type: text/xml", "-X", "PROPFIND", "--data-binary", "abc"},
         "",
         "PROPFIND / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common +
             "Content-Type: text/xml\r\nContent-Length: 3\r\n\r\nabc"},
        {"given headers replace curl's own, in their place",
         kServer + "/core/p",
         {"-H", "X-One: 1", "-H", "Accept: text/x", "-H", "Host: box.lan:1", "-H", "user-agent: me",
          "-H", "X-Two:  2 ", "-d", "a=1"},
         "",
         "POST /core/p HTTP/1.1\r\nHost: box.lan:1\r\nX-One: 1\r\nAccept: text/x\r\n"
         "user-agent: me\r\nX-Two:  2 \r\nContent-Length: 3\r\n" +
             form + "a=1"},
        {"a user, as given up to the first colon and after",
         kServer + "/core/p",
         {"-H", "X-A: 1", "-u", "up guest:pw:4"},
         "c=3",
         "GET /core/p HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: Basic "
         "dXAgZ3Vlc3Q6cHc6NA==\r\n" +
             common + "Cookie: c=3\r\nX-A: 1\r\n\r\n"},
        {"data in the query",
         kServer + "/core/list?a=1",
         {"-G", "--data-urlencode", "name=/a & b.jpg", "--data-urlencode", "tag=red"},
         "",
         "GET /core/list?a=1&name=%2fa+%26+b.jpg&tag=red HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" +
             common + "\r\n"},
        {"escapes appended in small letters, the query's own kept",
         kServer + "/core/list?a=%2F",
         {"--get", "--data-urlencode", "x=\xC3\xA9*%AB", "-d", "y=%2F%C3", "-d", "z=%zz"},
         "",
         "GET /core/list?a=%2F&x=%c3%a9%2a%25AB&y=%2f%c3&z=%zz HTTP/1.1\r\nHost: "
         "127.0.0.1:8080\r\n" +
             common + "\r\n"},
        {"a query of nothing",
         kServer + "/core/list",
         {"-G"},
         "",
         "GET /core/list HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "\r\n"},
        {"a method and data in the query",
         kServer + "/core/list",
         {"-G", "-X", "POST", "-d", "x=1"},
         "",
         "POST /core/list?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "\r\n"},
        {"data with a GET",
         kServer + "/a?b=1",
         {"-X", "GET", "-d", "x"},
         "",
         "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common + "Content-Length: 1\r\n" +
             form + "x"},
    };
    // A new request for each case, so no header or data of one case can reach the next.
    for (const Case& c : cases) {
        PlainRequest request;
        // A refused request has no bytes to compare, so the test ends here instead of going on
        // with it. The false says that the harness's own cookie jar is not in use; the cookies of
        // a case go straight to bytes().
        ASSERT_TRUE(request.read(c.args, c.url, false)) << c.what;
        // The port to connect to comes from the URL: the case with "Host: box.lan:1" still gives
        // 8080.
        EXPECT_EQ(8080, request.port) << c.what;
        // An empty cookie text leaves the Cookie header out altogether, as the first case shows.
        EXPECT_EQ(c.expected, request.bytes("curl/7", c.cookie)) << c.what;
    }
}

// A false from read() is the sign to run curl instead. A request wrongly taken would be sent
// differently from what curl does, so each form that is not reproduced exactly has to be refused.
TEST(HttpRequestTest, WhatCurlTreatsInAWayOfItsOwnGoesToCurl)
{
    struct Case {
        const char* what;
        std::string url;
        std::vector<std::string> args;
        // Whether the harness's own jar is in use. It matters for two cases here: a Host header
        // could make the jar's cookies belong to another host, and a Cookie header would compete
        // with the one made from the jar.
        bool cookies;
    };
    // The reasons differ. curl itself changes some URLs: it expands [1-2], drops #b and resolves
    // /a/../b. Some arguments need more than their text: "@body" and "name@body" read a file, and
    // a user without a password makes curl ask for one. In headers, "Accept:" removes curl's own
    // line and "X-Empty;" sends a header with no value. A lone -X lacks its value, and "a b" put
    // into the query by -G would leave a raw space in the request line.
    const Case cases[] = {
        {"HTTPS", "https://127.0.0.1:8080/", {}, false},
        {"another host", "http://relay.lan:8080/", {}, false},
        {"no path", kServer, {}, false},
        {"a glob", kServer + "/a[1-2]", {}, false},
        {"a fragment", kServer + "/a#b", {}, false},
        {"a dot segment", kServer + "/a/../b", {}, false},
        {"a space", kServer + "/a b", {}, false},
        {"a form with a file", kServer + "/", {"-F", "file=@x"}, false},
        {"a range", kServer + "/", {"-r", "0-9"}, false},
        {"a user without a password", kServer + "/", {"-u", "a"}, false},
        {"a user and an authorization of its own",
         kServer + "/",
         {"-u", "a:b", "-H", "Authorization: Bearer x"},
         false},
        {"an interface by name", kServer + "/", {"--interface", "lo"}, false},
        {"a time limit", kServer + "/", {"--max-time", "1"}, false},
        {"HEAD", kServer + "/", {"-X", "HEAD"}, false},
        {"a lone option", kServer + "/", {"-X"}, false},
        {"data from a file", kServer + "/", {"-d", "@body"}, false},
        {"binary data from a file", kServer + "/", {"--data-binary", "@body"}, false},
        {"a field from a file", kServer + "/", {"--data-urlencode", "name@body"}, false},
        {"a header that removes curl's own", kServer + "/", {"-H", "Accept:"}, false},
        {"a header without a value", kServer + "/", {"-H", "X-Empty;"}, false},
        {"chunked data", kServer + "/", {"-H", "Transfer-Encoding: chunked", "-d", "x"}, false},
        {"a length of its own", kServer + "/", {"-H", "Content-Length: 1", "-d", "x"}, false},
        {"another host for the jar", kServer + "/", {"-H", "Host: box.lan"}, true},
        {"a cookie beside the jar's", kServer + "/", {"-H", "Cookie: a=1"}, true},
        {"empty data", kServer + "/", {"-d", ""}, false},
        {"a query with a space", kServer + "/", {"-G", "-d", "a b"}, false},
    };
    for (const Case& c : cases) {
        PlainRequest request;
        EXPECT_FALSE(request.read(c.args, c.url, c.cookies)) << c.what;
    }
    // Without the jar, the last two go as given.
    PlainRequest request;
    // The Host and Cookie headers that were refused with the jar in use are accepted once the flag
    // is false.
    EXPECT_TRUE(request.read({"-H", "Host: box.lan", "-H", "Cookie: a=1"}, kServer + "/", false));
    // With neither -b nor -c given, no cookie file is named.
    EXPECT_EQ("", request.jar);
    // An address to send from is taken.
    EXPECT_TRUE(request.read({"--interface", "127.0.0.2"}, kServer + "/", true));
    // Only the address form is taken; the name "lo" is refused above. The jar being in use does
    // not stand in the way.
    EXPECT_EQ("127.0.0.2", request.from);
}

// A request may bring its own cookie file instead of the harness's. It is taken only if -b and -c
// name the same file, because then one jar can be read before the request and written back after
// it.
TEST(HttpRequestTest, AJarOfTheCallersOwnIsTakenWhenReadAndWrittenAlike)
{
    struct Case {
        std::vector<std::string> args;
        bool cookies;
        bool taken;
    };
    // Each refusal breaks one condition: only reading or only writing, two different files, a
    // later -b that changes the file, the harness's jar in use as well, or a Host or Cookie header
    // beside the jar. "a=1" is refused although both sides agree, since curl takes a -b value with
    // an equals sign as cookies and not as a file name.
    const Case cases[] = {
        {{"-b", "/tmp/j", "-c", "/tmp/j", "-d", "a=1"}, false, true},
        {{"--cookie", "/tmp/j", "--cookie-jar", "/tmp/j"}, false, true},
        {{"-b", "/tmp/j"}, false, false},
        {{"-c", "/tmp/j"}, false, false},
        {{"-b", "/tmp/j", "-c", "/tmp/k"}, false, false},
        {{"-b", "a=1", "-c", "a=1"}, false, false},
        {{"-b", "/tmp/j", "-c", "/tmp/j", "-b", "/tmp/k"}, false, false},
        {{"-b", "/tmp/j", "-c", "/tmp/j"}, true, false},
        {{"-b", "/tmp/j", "-c", "/tmp/j", "-H", "Host: box.lan"}, false, false},
        {{"-b", "/tmp/j", "-c", "/tmp/j", "-H", "Cookie: a=1"}, false, false},
    };
    for (const Case& c : cases) {
        PlainRequest request;
        // The message shows the value of the first option, so several cases print the same text
        // when they fail.
        EXPECT_EQ(c.taken, request.read(c.args, kServer + "/", c.cookies)) << c.args[1];
        if (c.taken) {
            EXPECT_EQ("/tmp/j", request.jar);
        }
    }
}

TEST(HttpRequestTest, TheCookieJarFollowsCurl)
{
    // Requests to /core/p?z=1, one after another on the same file: the cookies the server
    // sets, the "Cookie" header the request sent and the file after it. curl writes the
    // newest cookie first and numbers the cookies in file order as it reads them, so each run
    // turns the file around; a replacement keeps its place.
    const std::string host = "127.0.0.1";
    // The query is no part of the path: a cookie set without a path gets /core/, the text up to
    // the last slash before the question mark.
    const std::string target = "/core/p?z=1";
    // A fixed time handed to the jar and to take(), so what has expired does not depend on the day
    // the test runs.
    const std::time_t now = 1797373000;
    // The fields are separated by tabs and end with the expiry, the name and the value; an expiry
    // of 0 marks a session cookie. The #HttpOnly_ prefix belongs to the cookie and does not make
    // the line a remark.
    const std::string a = "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1";
    const std::string b = "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tb\t";
    const std::string bx = "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tb\tx";
    const std::string bb = "127.0.0.1\tFALSE\t/\tFALSE\t0\tbb\t3";
    // The path /core/ comes from the request, as "c=3" is set without one. It is one character
    // longer than the /core given for f, which is why c is sent first.
    const std::string c = "127.0.0.1\tFALSE\t/core/\tFALSE\t0\tc\t3";
    const std::string d = "127.0.0.1\tFALSE\t/\tFALSE\t0\td\t4";
    // The TRUE marks a secure cookie. It is still sent over plain HTTP in the last step, where the
    // host is 127.0.0.1.
    const std::string f = "127.0.0.1\tFALSE\t/core\tTRUE\t0\tf\t6";
    // The expected header belongs to the file before the step, the expected lines to the file
    // after its cookies were taken.
    struct Step {
        std::vector<std::string> setCookies;
        std::string sent;
        std::vector<std::string> lines;
    };
    // Among cookies of equal path length the longer name goes first, then the newest. After the
    // first step the file is bb, b, a; read in that order, a counts as the newest, so the second
    // step sends bb, a, b and writes a, b, bb. The third reads that, sends bb, b, a and gives b
    // the value x without moving it.
    const std::vector<std::vector<Step>> runs = {
        {
            {{"a=1; path=/; HttpOnly; SameSite=Strict", "b=; path=/; HttpOnly; SameSite=Strict",
              "bb=3; path=/"},
             "",
             {bb, b, a}},
            {{}, "bb=3; a=1; b=", {a, b, bb}},
            {{"b=x; path=/; HttpOnly"}, "bb=3; b=; a=1", {bb, bx, a}},
            {{}, "bb=3; a=1; b=x", {a, bx, bb}},
            // Without a path a cookie is the request's folder's: this one deletes nothing.
            {{"a=; Max-Age=0"}, "bb=3; b=x; a=1", {bb, bx, a}},
            {{"bb=; Expires=Wed, 21 Oct 2015 07:28:00 GMT; path=/"}, "bb=3; a=1; b=x", {a, bx}},
            {{"b=2; Path=/; Max-Age=-1"}, "b=x; a=1", {a}},
        },
        {
            {{"a=1; path=/; HttpOnly; SameSite=Strict"}, "", {a}},
            // The host's own address as the domain, another domain (refused), a secure one.
            {{"c=3", "d=4; Domain=127.0.0.1; Path=/", "e=5; Domain=box.lan; Path=/",
              "f=6; Secure; Path=/core"},
             "a=1",
             {f, d, c, a}},
            // The longest path first, then the newest.
            {{}, "c=3; f=6; a=1; d=4", {a, c, d, f}},
        },
    };
    for (std::size_t run = 0; run < runs.size(); ++run) {
        // Each run starts without any cookies; within a run this text plays the part of the file
        // on disk.
        std::string file;
        for (std::size_t i = 0; i < runs[run].size(); ++i) {
            const Step& step = runs[run][i];
            // A new jar for every step, as each curl process reads the file afresh. Keeping one
            // jar would hide the renumbering that turns the order around.
            CookieJar jar(file, now);
            // The header is made before the new cookies are taken: a request goes out before its
            // answer sets anything.
            EXPECT_EQ(step.sent, jar.header(host, target)) << "run " << run << " step " << i;
            for (const std::string& value : step.setCookies) jar.take(value, host, target, now);
            // The text is carried on even when no cookie was set, because reading and writing
            // alone already changes the order.
            file = jar.text();
            std::string expected =
                "# Netscape HTTP Cookie File\n"
                "# https://curl.se/docs/http-cookies.html\n"
                "# This file was generated by libcurl! Edit at your own risk.\n\n";
            for (const std::string& line : step.lines) expected += line + "\n";
            EXPECT_EQ(expected, file) << "run " << run << " step " << i;
        }
    }
}

TEST(HttpRequestTest, TheJarLeavesOutExpiredCookiesAndOtherHostsAndPaths)
{
    // The two expiry times are built around this moment: one second before it is expired, 100
    // seconds after it is still good.
    const std::time_t now = 1797373000;
    const std::string file = "127.0.0.1\tFALSE\t/\tFALSE\t" + std::to_string(now - 1) +
                             "\told\t1\n"
                             "127.0.0.1\tFALSE\t/\tFALSE\t" +
                             std::to_string(now + 100) +
                             "\tlater\t2\n"
                             "box.lan\tFALSE\t/\tFALSE\t0\telsewhere\t3\n"
                             "127.0.0.1\tFALSE\t/app\tFALSE\t0\tapp\t4\n"
                             "# a remark\n"
                             "127.0.0.1\tFALSE\t/\tFALSE\t0\tblank\n";
    // The last line of the file has only six fields; it is read as a cookie with an empty value
    // and not dropped.
    CookieJar jar(file, now);
    // The slash in the query plays no part. app goes first for its longer path; blank and later
    // tie on path and name length, so the one further down the file, blank, comes before later.
    EXPECT_EQ("app=4; blank=; later=2", jar.header("127.0.0.1", "/app/x?y=/z"));
    // /apps begins with /app but is not below it: a cookie's path matches only whole segments.
    EXPECT_EQ("blank=; later=2", jar.header("127.0.0.1", "/apps"));
    // The expired cookie is gone; the other host's stays in the file.
    const std::string text = jar.text();
    EXPECT_EQ(std::string::npos, text.find("\told\t"));
    EXPECT_NE(std::string::npos, text.find("box.lan\tFALSE\t/\tFALSE\t0\telsewhere\t3\n"));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

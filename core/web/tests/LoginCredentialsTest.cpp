// What a request head offers as proof of its sender: the login cookies and the fields of an
// authenticated link, read without the session.
#include "LoginCredentials.h"

#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Orvane::Core::LinkCredentials;
using Orvane::Core::LoginCookies;
using Orvane::Core::readLinkCredentials;
using Orvane::Core::readLoginCookies;

namespace {

// A vector keeps repeated names and their order, and both decide which cookie headers are read.
typedef std::vector<std::pair<std::string, std::string>> Headers;

struct CookieCase {
    const char* what;
    Headers headers;
    bool read;
    // Written in the order seed, hash, user. It counts only when read is true; rows that are
    // refused leave it empty.
    LoginCookies expected;
};

// A login needs all three cookies of the port. Hash and user must not be empty, but the seed may
// be, even as a bare name without "=".
TEST(LoginCredentials, LoginCookiesOfThePortAreReadWhole)
{
    // The port is part of each cookie name, so servers on several ports of one host keep separate
    // logins in the same browser.
    const std::string all =
        "orvane-login-seed-10001=s1; orvane-login-hash-10001=h1; orvane-login-user-10001=visitor";
    // Some rows fail for an indirect reason. The open quote makes the seed swallow the hash and
    // user cookies, so these two are missing. Among the names that only contain the real ones,
    // seed-1000110 and the hash with a leading x do not count; user and the later seed s2 do,
    // which leaves no hash. In the row of control bytes, CR, LF and vertical tab are trimmed as
    // blanks, while the final byte A0 stays part of the user.
    const CookieCase cases[] = {
        {"all three", {{"Cookie", all}}, true, {"s1", "h1", "visitor"}},
        {"another port's",
         {{"Cookie", all}, {"Cookie", "orvane-login-user-8080=x"}},
         true,
         {"s1", "h1", "visitor"}},
        {"split over a run of headers",
         {{"Cookie", "orvane-login-seed-10001=s1"},
          {"Cookie", "orvane-login-hash-10001=h1; orvane-login-user-10001=visitor"}},
         true,
         {"s1", "h1", "visitor"}},
        {"the lower-case spelling alone", {{"cookie", all}}, true, {"s1", "h1", "visitor"}},
        {"an empty seed",
         {{"Cookie", "orvane-login-seed-10001=; orvane-login-hash-10001=h1; "
                     "orvane-login-user-10001=visitor"}},
         true,
         {"", "h1", "visitor"}},
        {"a quoted hash keeps its semicolon",
         {{"Cookie", "orvane-login-seed-10001=s1; orvane-login-hash-10001=\"h;1\"; "
                     "orvane-login-user-10001=visitor"}},
         true,
         {"s1", "h;1", "visitor"}},
        {"no cookies", {{"Host", "127.0.0.1"}}, false, {}},
        {"only another port's",
         {{"Cookie", "orvane-login-seed-8080=s1; orvane-login-hash-8080=h1; "
                     "orvane-login-user-8080=visitor"}},
         false,
         {}},
        {"no seed",
         {{"Cookie", "orvane-login-hash-10001=h1; orvane-login-user-10001=visitor"}},
         false,
         {}},
        {"an empty hash",
         {{"Cookie", "orvane-login-seed-10001=s1; orvane-login-hash-10001=; "
                     "orvane-login-user-10001=visitor"}},
         false,
         {}},
        {"an empty user",
         {{"Cookie", "orvane-login-seed-10001=s1; orvane-login-hash-10001=h1; "
                     "orvane-login-user-10001="}},
         false,
         {}},
        // Only the run spelled like the first header counts.
        {"the rest in a differently spelled header",
         {{"Cookie", "orvane-login-seed-10001=s1; orvane-login-hash-10001=h1"},
          {"cookie", "orvane-login-user-10001=visitor"}},
         false,
         {}},
        {"a lower-case run before an upper-case one",
         {{"cookie", all}, {"COOKIE", "orvane-login-seed-10001=other"}},
         true,
         {"s1", "h1", "visitor"}},
        // How names and values are cut out of a header.
        {"no space after the semicolons",
         {{"Cookie", "orvane-login-seed-10001=s1;orvane-login-hash-10001=h1;"
                     "orvane-login-user-10001=visitor;"}},
         true,
         {"s1", "h1", "visitor"}},
        {"blanks around names and values",
         {{"Cookie", "  orvane-login-seed-10001 =  s1 \t; \torvane-login-hash-10001=\t h1\t ;"
                     "orvane-login-user-10001= visitor "}},
         true,
         {"s1", "h1", "visitor"}},
        {"names in another case",
         {{"Cookie", "ORVANE-LOGIN-SEED-10001=S1; Orvane-Login-Hash-10001=H1; "
                     "orvane-login-user-10001=visitor"}},
         true,
         {"S1", "H1", "visitor"}},
        {"a repeated name: the first counts",
         {{"Cookie", "orvane-login-seed-10001=first; orvane-login-seed-10001=second; "
                     "orvane-login-hash-10001=h1; orvane-login-user-10001=visitor"}},
         true,
         {"first", "h1", "visitor"}},
        {"a repeated name in a later header",
         {{"Cookie", "orvane-login-seed-10001=s1; orvane-login-hash-10001=h1"},
          {"Cookie", "orvane-login-user-10001=visitor; orvane-login-hash-10001=later"}},
         true,
         {"s1", "h1", "visitor"}},
        {"quotes, escapes and what follows a quoted part",
         {{"Cookie", "orvane-login-seed-10001=\"a;b\\\"c\" tail; orvane-login-hash-10001=\"h1\"; "
                     "orvane-login-user-10001=u\\;v"}},
         true,
         {"a;b\"c tail", "h1", "u;v"}},
        {"a quote left open takes the rest",
         {{"Cookie", "orvane-login-seed-10001=\"unclosed; orvane-login-hash-10001=h1; "
                     "orvane-login-user-10001=visitor"}},
         false,
         {}},
        {"a name without a value, a value with \"=\", empty pieces",
         {{"Cookie", "orvane-login-seed-10001; orvane-login-hash-10001=h=1; "
                     "orvane-login-user-10001=visitor; =orphan; ;;"}},
         true,
         {"", "h=1", "visitor"}},
        {"a final backslash", {{"Cookie", all + "\\"}}, true, {"s1", "h1", "visitor"}},
        {"names that only contain the names",
         {{"Cookie", "orvane-login-seed-1000110=s1; xorvane-login-hash-10001=h1; "
                     "orvane-login-user-10001=visitor; orvane-login-seed-10001=s2"}},
         false,
         {}},
        {"control and non-ASCII bytes",
         {{"Cookie", "orvane-login-seed-10001=s1\r\n; orvane-login-hash-10001=h1\v; "
                     "orvane-login-user-10001=\xC3\xBC\xA0"}},
         true,
         {"s1", "h1", "\xC3\xBC\xA0"}},
    };
    for (const CookieCase& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::HTTPRequest head("GET", "/core/x");
        // Adding keeps each header's spelling and position, which the rows about runs of "Cookie"
        // and "cookie" depend on.
        for (const auto& header : c.headers) head.add(header.first, header.second);
        // The filler text reveals any write to the result: a refused head must leave all three
        // fields as they were, not cleared or half filled.
        LoginCookies cookies{"unchanged", "unchanged", "unchanged"};
        EXPECT_EQ(readLoginCookies(head, 10001, cookies), c.read);
        const LoginCookies expected = c.read ? c.expected
                                             : LoginCookies{"unchanged", "unchanged", "unchanged"};
        // Comparing field by field makes a failure name the cookie that went wrong.
        EXPECT_EQ(cookies.seed, expected.seed);
        EXPECT_EQ(cookies.hash, expected.hash);
        EXPECT_EQ(cookies.user, expected.user);
    }
}

struct LinkCase {
    const char* uri;
    bool read;
    // The order here is user, seed, hash, taken from tu, ts and th, unlike the cookie rows, which
    // begin with the seed.
    LinkCredentials expected;
};

// All three fields must be present and not empty. Unlike the cookies, a link with an empty seed is
// refused.
TEST(LoginCredentials, LinkFieldsAreReadAsAFormReadsThem)
{
    // Form decoding turns "+" into a space and %7E into "~", so a+b%7E reads as "a b~", and %31
    // gives "1". Of a repeated field the first counts. In the %zz row the other two fields are
    // good, so the bad escape alone causes the refusal; the last target fails because its bracket
    // is never closed.
    const LinkCase cases[] = {
        {"/getaudio/a.mp3?filepath=x&tu=visitor&ts=17&th=ab", true, {"visitor", "17", "ab"}},
        {"/x?tu=a+b%7E&ts=%31&th=h", true, {"a b~", "1", "h"}},
        {"/x?tu=first&tu=second&ts=1&th=h", true, {"first", "1", "h"}},
        {"/x?tu=visitor&ts=1", false, {}},
        {"/x?tu=visitor&ts=&th=h", false, {}},
        {"/x", false, {}},
        // Undecodable escapes and targets that are no URI prove nothing, and throw nothing.
        {"/x?tu=%zz&ts=1&th=h", false, {}},
        {"http://[::1/x?tu=a&ts=1&th=h", false, {}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.uri);
        // As with the cookies, the filler shows that a refused link changes nothing, even when
        // some of its fields could be read.
        LinkCredentials fields{"unchanged", "unchanged", "unchanged"};
        // The target is passed as raw text, so a malformed one reaches the reader. An exception
        // from it would fail the test.
        EXPECT_EQ(readLinkCredentials(c.uri, fields), c.read);
        const LinkCredentials expected =
            c.read ? c.expected : LinkCredentials{"unchanged", "unchanged", "unchanged"};
        EXPECT_EQ(fields.user, expected.user);
        EXPECT_EQ(fields.seed, expected.seed);
        EXPECT_EQ(fields.hash, expected.hash);
    }
}

}  // namespace

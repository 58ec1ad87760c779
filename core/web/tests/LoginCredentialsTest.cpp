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
using Orvane::Core::readRequestCookies;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Headers;

struct CookieCase {
    const char* what;
    Headers headers;
    bool read;
    LoginCookies expected;
};

TEST(LoginCredentials, LoginCookiesOfThePortAreReadWhole)
{
    const std::string all =
        "orvane-login-seed-10001=s1; orvane-login-hash-10001=h1; orvane-login-user-10001=visitor";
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
    };
    for (const CookieCase& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::HTTPRequest head("GET", "/core/x");
        for (const auto& header : c.headers) head.add(header.first, header.second);
        LoginCookies cookies{"unchanged", "unchanged", "unchanged"};
        EXPECT_EQ(readLoginCookies(head, 10001, cookies), c.read);
        const LoginCookies expected = c.read ? c.expected
                                             : LoginCookies{"unchanged", "unchanged", "unchanged"};
        EXPECT_EQ(cookies.seed, expected.seed);
        EXPECT_EQ(cookies.hash, expected.hash);
        EXPECT_EQ(cookies.user, expected.user);
    }
}

// The login cookies read are what the whole collection of the request's cookies
// (readRequestCookies) gives for the three names.
TEST(LoginCredentials, LoginCookiesAreWhatTheCookieCollectionHolds)
{
    const std::string seed = "orvane-login-seed-10001";
    const std::string hash = "orvane-login-hash-10001";
    const std::string user = "orvane-login-user-10001";
    const Headers cases[] = {
        {{"Cookie", seed + "=s; " + hash + "=h; " + user + "=u"}},
        {{"Cookie", seed + "=s;" + hash + "=h;" + user + "=u;"}},
        {{"Cookie", "  " + seed + " =  s \t; \t" + hash + "=\t h\t ;" + user + "= u "}},
        {{"Cookie", "ORVANE-LOGIN-SEED-10001=S; Orvane-Login-Hash-10001=H; " + user + "=u"}},
        {{"Cookie", seed + "=first; " + seed + "=second; " + hash + "=h; " + user + "=u"}},
        {{"Cookie", seed + "=s; " + hash + "=h"}, {"Cookie", user + "=u; " + hash + "=later"}},
        {{"Cookie", seed + "=\"a;b\\\"c\" tail; " + hash + "=\"h\"; " + user + "=u\\;v"}},
        {{"Cookie", seed + "=\"unclosed; " + hash + "=h; " + user + "=u"}},
        {{"Cookie", seed + "; " + hash + "=h=x; " + user + "=u; =orphan; ;;"}},
        {{"Cookie", seed + "=s; " + hash + "=h; " + user + "=u\\"}},
        {{"Cookie", seed + "10=s; x" + hash + "=h; " + user + "=u; " + seed + "=s2"}},
        {{"cookie", seed + "=s; " + hash + "=h; " + user + "=u"}, {"COOKIE", seed + "=other"}},
        {{"Cookie", seed + "=s\r\n; " + hash + "=h\v; " + user + "=\xC3\xBC\xA0"}},
    };
    for (const Headers& headers : cases) {
        SCOPED_TRACE(headers.front().second);
        Poco::Net::HTTPRequest head("GET", "/core/x");
        for (const auto& header : headers) head.add(header.first, header.second);
        Poco::Net::NameValueCollection all;
        readRequestCookies(head, all);
        const bool whole = all.has(seed) && !all.get(hash, "").empty() &&
                           !all.get(user, "").empty();
        LoginCookies cookies;
        ASSERT_EQ(whole, readLoginCookies(head, 10001, cookies));
        if (!whole) continue;
        EXPECT_EQ(all.get(seed), cookies.seed);
        EXPECT_EQ(all.get(hash), cookies.hash);
        EXPECT_EQ(all.get(user), cookies.user);
    }
}

struct LinkCase {
    const char* uri;
    bool read;
    LinkCredentials expected;
};

TEST(LoginCredentials, LinkFieldsAreReadAsAFormReadsThem)
{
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
        LinkCredentials fields{"unchanged", "unchanged", "unchanged"};
        EXPECT_EQ(readLinkCredentials(c.uri, fields), c.read);
        const LinkCredentials expected =
            c.read ? c.expected : LinkCredentials{"unchanged", "unchanged", "unchanged"};
        EXPECT_EQ(fields.user, expected.user);
        EXPECT_EQ(fields.seed, expected.seed);
        EXPECT_EQ(fields.hash, expected.hash);
    }
}

}  // namespace

// A script's CGI variables as a pure function of the request head and the run.
#include "CgiEnvironment.h"

#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using Orvane::Core::CgiRun;
using Orvane::Core::cgiEnvironment;

namespace {

// std::string values can carry a NUL inside a header value, which a plain C string would cut
// short.
typedef std::vector<std::pair<std::string, std::string>> Headers;

// A complete run that both tests start from. Its user stays unset, which is why the owner's
// ORVANE_AUTH_USER is expected empty.
CgiRun ownerRun()
{
    CgiRun run;
    run.folder = "/opt/orvane";
    // Relative to the plugins directory under folder: it comes out as
    // SCRIPT_FILENAME=plugins/myapp/index.php, while DOCUMENT_ROOT is /opt/orvane/plugins/.
    run.relative = "myapp/index.php";
    run.serverName = "127.0.0.1";
    run.serverPort = "10001";
    run.role = 100;
    run.apiKey = "key-1";
    // Ready-made NAME=value entries, expected unchanged and in this order between the API key and
    // the Referer.
    run.profileVariables = {"ORVANE_PROFILE_NAME=owner", "ORVANE_APP_ROOTDIR=/a"};
    run.bodySize = 5;
    return run;
}

/// The variables by name; a name given twice fails the test.
std::map<std::string, std::string> byName(const std::vector<std::string>& env)
{
    std::map<std::string, std::string> vars;
    for (const std::string& entry : env) {
        // The first '=' ends the name, so a value may hold more of them: QUERY_STRING=a=1&b=%20
        // gives the value a=1&b=%20. An entry without any '=' fails here but does not throw, since
        // npos + 1 wraps to 0 and the whole entry serves as name and value.
        const std::string::size_type eq = entry.find('=');
        EXPECT_NE(eq, std::string::npos) << entry;
        // emplace keeps the first value of a repeated name and returns false in second, which is
        // what exposes the duplicate.
        EXPECT_TRUE(vars.emplace(entry.substr(0, eq), entry.substr(eq + 1)).second) << entry;
    }
    return vars;
}

TEST(CgiEnvironment, TheRequestAndTheRunGiveTheVariablesInOrder)
{
    Poco::Net::HTTPRequest head("POST", "/dyn/myapp/index.php?a=1&b=%20");
    head.set("User-Agent", "test/1");
    head.set("Referer", "http://127.0.0.1:10001/dyn/myapp/");
    head.set("Cookie", "x=1; y=2");
    head.set("Content-Type", "text/plain");
    // HTTP_HOST comes from the run's serverName, as the head has no Host header. The query keeps
    // its %20 undecoded, and the cookies are rewritten with a ';' after each and no space.
    const std::vector<std::string> expected = {
        "DOCUMENT_ROOT=/opt/orvane/plugins/",
        "GATEWAY_INTERFACE=CGI/1.1",
        "REDIRECT_STATUS=1",
        "AUTH_TYPE=",
        "QUERY_STRING=a=1&b=%20",
        "REQUEST_METHOD=POST",
        "REQUEST_URI=/dyn/myapp/index.php?a=1&b=%20",
        "SCRIPT_NAME=/dyn/myapp/index.php",
        "SCRIPT_FILENAME=plugins/myapp/index.php",
        "SERVER_NAME=127.0.0.1",
        "HTTP_HOST=127.0.0.1",
        "SERVER_PORT=10001",
        "SERVER_PROTOCOL=HTTP/1.1",
        "SERVER_SIGNATURE=Orvane/x.x",
        "SERVER_SOFTWARE=Orvane/x.x",
        "HTTP_USER_AGENT=test/1",
        "ORVANE_AUTH_ROLE=AUTH_ROLE_OWNER",
        "ORVANE_AUTH_USER=",
        "ORVANE_AUTH_API_KEY=key-1",
        "ORVANE_PROFILE_NAME=owner",
        "ORVANE_APP_ROOTDIR=/a",
        "HTTP_REFERER=http://127.0.0.1:10001/dyn/myapp/",
        "HTTP_COOKIE=x=1;y=2;",
        "CONTENT_TYPE=text/plain",
        "CONTENT_LENGTH=5",
    };
    // Comparing whole vectors makes an added, missing or moved variable fail.
    EXPECT_EQ(cgiEnvironment(head, ownerRun()), expected);
}

struct EnvironmentCase {
    const char* what;
    const char* method;
    std::string target;
    Headers headers;
    int role;
    std::map<std::string, std::string> expected;  ///< "" for a variable that must be absent
    // A name that must have no entry at all, as opposed to one with an empty value.
    const char* absent;
};

TEST(CgiEnvironment, OutsideTextReachesTheScriptAsItReadsIt)
{
    using std::string;
    // Literals with an embedded NUL need their length spelled out: 16 characters up to x=1, then
    // NUL, y, CR and LF make 20.
    const EnvironmentCase cases[] = {
        {"NUL, CR and LF in the target are written as on the wire",
         "GET",
         string("/dyn/a/p.php?x=1\0y\r\n", 20),
         {},
         0,
         {{"QUERY_STRING", "x=1%00y%0D%0A"},
          {"REQUEST_URI", "/dyn/a/p.php?x=1%00y%0D%0A"},
          {"CONTENT_LENGTH", "0"}},
         "ORVANE_AUTH_API_KEY"},
        {"and so in header values",
         "GET",
         "/dyn/a/p.php",
         {{"User-Agent", string("a\rb\nc\0d", 7)}, {"Range", "bytes=0-1"}},
         0,
         {{"HTTP_USER_AGENT", "a%0Db%0Ac%00d"}, {"HTTP_RANGE", "bytes=0-1"}},
         "HTTP_ACCEPT"},
        {"a quoted cookie's semicolon cannot split it",
         "GET",
         "/dyn/a/p.php",
         {{"Cookie", "a=\"x;y\"; b=2"}},
         0,
         {{"HTTP_COOKIE", "a=x%3By;b=2;"}},
         "HTTP_REFERER"},
        {"no cookies", "GET", "/dyn/a/p.php", {}, 0, {{"HTTP_COOKIE", ""}}, "HTTP_USER_AGENT"},
        {"a target that is no URI has no query",
         "GET",
         "http://[::1/dyn/a/p.php?x=1",
         {},
         0,
         {{"QUERY_STRING", ""}, {"REQUEST_URI", "http://[::1/dyn/a/p.php?x=1"}},
         "HTTPS"},
        {"the form type stands in for none",
         "POST",
         "/dyn/a/p.php",
         {},
         0,
         {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "5"}},
         "HTTP_RANGE"},
        {"a guest is named and gets no key",
         "GET",
         "/dyn/a/p.php",
         {},
         30,
         {{"ORVANE_AUTH_ROLE", "AUTH_ROLE_GUEST"}, {"ORVANE_AUTH_USER", "visitor"}},
         "ORVANE_AUTH_API_KEY"},
        {"anonymous callers neither",
         "GET",
         "/dyn/a/p.php",
         {},
         0,
         {{"ORVANE_AUTH_ROLE", "AUTH_ROLE_ANONYMOUS"}, {"ORVANE_AUTH_USER", ""}},
         "ORVANE_AUTH_API_KEY"},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::HTTPRequest head(c.method, c.target);
        for (const auto& header : c.headers) head.set(header.first, header.second);
        // The key, the user and the 5-byte body size stay set whatever the role or method. The
        // cases thus show them being held back: no key below the owner, no user for role 0, and
        // CONTENT_LENGTH 0 for a GET.
        CgiRun run = ownerRun();
        run.role = c.role;
        run.user = "visitor";
        const std::vector<std::string> env = cgiEnvironment(head, run);
        const std::map<std::string, std::string> vars = byName(env);
        for (const auto& want : c.expected) {
            // An expected "" means present but empty. The assertion must precede at(), which would
            // throw on a missing name; failing it ends the test, later cases included.
            ASSERT_EQ(vars.count(want.first), 1u) << want.first;
            EXPECT_EQ(vars.at(want.first), want.second) << want.first;
        }
        EXPECT_EQ(vars.count(c.absent), 0u) << c.absent;
        // Looks at the raw entries, names included. The set is built with length 3 because its
        // leading NUL would otherwise leave it empty and match nothing.
        for (const std::string& entry : env)
            EXPECT_EQ(entry.find_first_of(string("\0\r\n", 3)), std::string::npos) << entry;
    }
}

}  // namespace

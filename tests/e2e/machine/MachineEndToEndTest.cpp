// The machine figures of the running program through "/app/machineinfo/getinfo", with curl:
// the owner's XML, and the answers a guest and an anonymous browser get at once.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

using namespace Orvane::Test;

namespace {

// Two cases share one running server, started once for the suite with the account marta logged in
// on it. The first asks for the machine figures as that owner and compares them with what the
// machine itself reports. The second has the owner add a guest, then asks with the guest's cookies
// and with none, passing false to curl so that the owner's login stays out of the request.
class MachineEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer());
        server->createAndLogIn("marta", "secret-pass1", "marta@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    // Static because gtest builds a new fixture object for each test, while the server must
    // outlive them.
    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> MachineEndToEnd::server;

/// MemTotal of this machine, KiB, as text.
std::string memTotal()
{
    std::ifstream in("/proc/meminfo");
    std::string key, value;
    // Reads words in pairs. A line such as "MemTotal: 16316412 kB" has three words, so the pairs
    // fall out of step after the first line; the search works because Linux puts MemTotal first.
    while (in >> key >> value)
        if (key == "MemTotal:") return value;
    return "";
}

}  // namespace

TEST_F(MachineEndToEnd, TheOwnerGetsTheFiguresOfThisMachine)
{
    const HttpReply reply = server->curl("/app/machineinfo/getinfo");
    ASSERT_EQ(200, reply.status) << reply.error;
    EXPECT_NE(std::string::npos, reply.header("Content-Type").find("text/xml")) << reply.headers;
    ASSERT_TRUE(xmlWellFormed(reply.body)) << reply.body;
    std::vector<std::string> texts;
    // The texts come back in the order of the paths, so the indexes below follow this list.
    ASSERT_TRUE(xmlTexts(
        reply.body,
        {"/machineinfos/machineinfo/totalmemory", "/machineinfos/machineinfo/processmemory",
         "/machineinfos/machineinfo/osname", "/machineinfos/machineinfo/machineuptimeminutes",
         "count(/machineinfos/machineinfo/*)"},
        texts));
    EXPECT_EQ(memTotal(), texts[0]);
    // atoll gives 0 for text that is not a number, so such an answer fails here too.
    EXPECT_GT(std::atoll(texts[1].c_str()), 0);
    EXPECT_EQ("Linux", texts[2]);
    EXPECT_GT(std::atoll(texts[3].c_str()), 0);
    EXPECT_EQ("11", texts[4]);
}

TEST_F(MachineEndToEnd, AGuestAndAnAnonymousBrowserAreRefusedAtOnce)
{
    const HttpReply added = server->post(
        "/core/addguestuser", {{"guestusername", "visitor"}, {"guestpassword", "visit pw 1"}});
    ASSERT_EQ("visitor", xmlText(added.body, "/users/user/username")) << added.body;
    TempDir jar;
    // curl reads cookies from the file after -b and writes them back to the one after -c. Naming
    // the same file twice carries the guest's session from the login to the later request.
    const std::vector<std::string> guestJar = {"-b", jar.file("cookies"), "-c",
                                               jar.file("cookies")};
    std::vector<std::string> login = guestJar;
    login.insert(login.end(),
                 {"--data-urlencode", "userid=visitor", "--data-urlencode", "password=visit pw 1"});
    ASSERT_EQ("1", xmlText(server->curl("/core/loginguest", login, false).body,
                           "/commands/command/result"));

    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    for (const Case& c : std::vector<Case>{{"a guest", guestJar}, {"anonymous", {}}}) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const HttpReply reply = server->curl("/app/machineinfo/getinfo", c.args, false);
        // Well before the web server's first wait of 5 s would end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(std::string::npos, reply.body.find("<machineinfos>")) << reply.body;
        // Another status also passes, as long as the body holds no figures; a 200 must carry the
        // refusal in its XML.
        if (reply.status == 200) {
            EXPECT_EQ("AuthenticationFailed", xmlText(reply.body, "/commands/command/type"))
                << reply.body;
            EXPECT_EQ("0", xmlText(reply.body, "/commands/command/result"));
        }
    }
}

// The program on a user's own computer: the special folders the root list offers, what a run
// killed while saving left below the data root, and the names a home network gives it.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <sys/time.h>

using namespace Orvane::Test;

namespace {

const char* const kTemporary = ".orvane-tmp-";

/// Writes `path` (folders made) and dates it `secondsAgo` seconds back.
void leave(const std::string& path, long secondsAgo)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    writeFile(path, "half written when the program was killed");
    const time_t when = std::time(nullptr) - secondsAgo;
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(path.c_str(), times);
}

bool exists(const std::string& path) { return Poco::File(path).exists(); }

class DesktopEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        options.settings["AllowedHostNames"] = "box.lan, My-PC.fritz.box";
        options.beforeStart = [](const std::string& data, const std::string& home) {
            // A desktop that exists, documents that do not.
            Poco::File(home + "/Desktop").createDirectories();
            // Left by the last run: an old temporary in the data root and one in a profile's
            // plug-in data, a fresh one that a writer may still hold, and a file of the user.
            leave(data + "/" + kTemporary + "configex", 120);
            leave(data + "/profiles/old/plugindata/x/" + kTemporary + "a", 120);
            leave(data + "/" + kTemporary + "fresh", 0);
            leave(data + "/.tmp-not-ours", 120);
        };
        server.reset(new OrvaneServer(options));
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> DesktopEndToEnd::server;

}  // namespace

TEST_F(DesktopEndToEnd, StartUpAndLogInRemoveWhatAKilledRunLeft)
{
    const std::string data = server->dataRoot();
    EXPECT_FALSE(exists(data + "/" + kTemporary + "configex"));
    EXPECT_FALSE(exists(data + "/profiles/old/plugindata/x/" + kTemporary + "a"));
    EXPECT_TRUE(exists(data + "/" + kTemporary + "fresh"));
    EXPECT_TRUE(exists(data + "/.tmp-not-ours"));

    // A settings save killed while this run goes on: the next log-in removes it.
    server->createAndLogIn("erin", "secret-pass1", "erin@example.com");
    const std::string profile = data + "/profiles/erin";
    leave(profile + "/" + kTemporary + "profile.vr", 120);
    leave(profile + "/plugindata/" + kTemporary + "settings", 120);
    leave(data + "/" + kTemporary + "ini", 120);
    EXPECT_NE(std::string::npos, server->post("/core/logoutprofile", {}).body.find("<result>1"));
    server->logIn("erin", "secret-pass1");
    EXPECT_FALSE(exists(profile + "/" + kTemporary + "profile.vr"));
    EXPECT_FALSE(exists(profile + "/plugindata/" + kTemporary + "settings"));
    EXPECT_FALSE(exists(data + "/" + kTemporary + "ini"));
    EXPECT_TRUE(exists(profile + "/profile.vr"));
}

TEST_F(DesktopEndToEnd, TheRootListOffersTheSpecialFoldersThatExist)
{
    server->logIn("erin", "secret-pass1");
    const std::string desktop = server->home() + "/Desktop";
    const std::pair<std::string, std::string> lists[] = {{"getdirectorylist", "directory"},
                                                         {"getfilelist", "path"}};
    for (const auto& list : lists) {
        const std::string& command = list.first;
        const HttpReply reply = server->post("/core/" + command, {{list.second, ""}});
        ASSERT_EQ(200, reply.status) << command;
        EXPECT_TRUE(xmlWellFormed(reply.body)) << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find("<path>" + desktop + "</path>")) << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find("<name>Desktop</name>")) << reply.body;
        EXPECT_EQ(std::string::npos, reply.body.find("My Documents")) << reply.body;
    }
}

TEST_F(DesktopEndToEnd, NamesOfTheHomeNetworkAreAnsweredOthersAreToldTheSetting)
{
    const std::string port = std::to_string(server->port());
    for (const std::string& host :
         {std::string("box.lan"), "BOX.LAN:" + port, "my-pc.fritz.box:" + port}) {
        const HttpReply reply =
            server->curl("/core/getauthenticationinfo", {"-H", "Host: " + host});
        EXPECT_EQ(200, reply.status) << host << reply.body;
    }
    const HttpReply refused =
        server->curl("/core/getauthenticationinfo", {"-H", "Host: nas.lan:" + port});
    EXPECT_EQ(403, refused.status);
    EXPECT_NE(std::string::npos, refused.body.find("&quot;nas.lan&quot;")) << refused.body;
    EXPECT_NE(std::string::npos, refused.body.find("AllowedHostNames")) << refused.body;
}

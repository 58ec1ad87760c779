// The root-folder commands: the process's root list and its switch, kept in "rootlist.xml" and
// "ini.db" of the data root, and the local-request test of the two that widen what is shared.

#include "usermanager/FileCommandSupport.h"

#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"

#include <algorithm>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

class RootCommandsTest : public FileCommandTest {
protected:
    RootCommandsTest()
    {
        // The process's root list, read afresh from this test's data root.
        *Orvane::RootListManager() = System::RootListManager();
        start();
    }
    ~RootCommandsTest() override
    {
        std::vector<System::RootListItem> roots;
        Orvane::RootListManager()->getRootPathList(roots, System::RootListManager::ALL_ROOTS);
        for (const System::RootListItem& item : roots)
            Orvane::RootListManager()->rootPathRemove(item.getPath());
        Orvane::RootListManager()->enableRoots(false);
    }

    // The answer to a root command from this computer.
    Envelope rootCommand(const std::string& operation, const std::string& query)
    {
        return envelopeOf(ask(webCommand(operation, "", query)));
    }
    // The paths "rootlist.xml" holds, read by xmllint.
    std::vector<std::string> savedRoots() const
    {
        const std::string file = readFile(root.path() + "/rootlist.xml");
        EXPECT_TRUE(xmlWellFormed(file)) << file;
        std::vector<std::string> paths;
        const int count = std::stoi(xmlText(file, "count(/variantrow/rowentry)"));
        for (int i = 1; i <= count; ++i)
            paths.push_back(xmlText(file, "/variantrow/rowentry[" + std::to_string(i) + "]/name"));
        return paths;
    }
    // "ENABLEROOTS" of section "ORVANE", read from "ini.db" by sqlite3.
    std::string storedSwitch() const
    {
        const ToolResult result = runTool(
            "sqlite3", {root.path() + "/ini.db",
                        "SELECT VALUE FROM CONFIG WHERE KEY='ORVANE' AND NAME='ENABLEROOTS';"});
        EXPECT_EQ(0, result.exitCode) << result.err;
        std::string value = result.out;
        if (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }
};

TEST_F(RootCommandsTest, AddRemoveAndList)
{
    TempDir shared;
    const std::string path = shared.path();
    const std::string odd = "/srv/a & <b>";
    LogTap log("UserManager");
    struct Step {
        const char* operation;
        std::string root;
        const char* result;
    };
    const Step steps[] = {
        {"addroot", path, "1"},          {"addroot", path, "0"},  // listed already: nothing changes
        {"addroot", path + "/", "1"},  // another spelling is another root
        {"addroot", odd, "1"},         // the path is not examined
        {"removeroot", path + "/", "1"}, {"removeroot", path + "/", "0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.operation) + " " + s.root);
        const Envelope answer = rootCommand(s.operation, "root=" + formValue(s.root));
        EXPECT_EQ(s.operation, answer.type);
        EXPECT_EQ(s.result, answer.result);
        EXPECT_EQ("", answer.message);
    }
    EXPECT_TRUE(hasLine(log.lines(),
                        path + ":Orvane::System::UserManager::onAddRoot Root already exists "));
    std::vector<std::string> saved = savedRoots();
    std::sort(saved.begin(), saved.end());  // the file keeps its fields in name order
    std::vector<std::string> expected = {odd, path};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, saved);

    // A root a plug-in added for the time it runs is not listed, but can be removed.
    Orvane::RootListManager()->rootPathAdd("/run/plugin-share", true, false);
    const std::string list = ask(webCommand("listroots", "", ""));
    EXPECT_EQ("<roots><meta><enableroots>0</enableroots></meta><root><path>" + path +
                  "</path></root><root><path>/srv/a &amp; &lt;b&gt;</path></root></roots>",
              list);
    EXPECT_TRUE(xmlWellFormed(list));
    EXPECT_EQ(odd, xmlText(list, "/roots/root[2]/path"));
    EXPECT_EQ("1", rootCommand("removeroot", "root=" + formValue("/run/plugin-share")).result);

    // Missing parameters: the failure envelope.
    EXPECT_EQ("0", rootCommand("addroot", "").result);
    EXPECT_EQ("0", rootCommand("removeroot", "other=1").result);
    EXPECT_EQ("0", rootCommand("enableroots", "").result);

    for (const std::string& p : {path, odd}) rootCommand("removeroot", "root=" + formValue(p));
    EXPECT_TRUE(savedRoots().empty());
    EXPECT_EQ("<roots><meta><enableroots>0</enableroots></meta></roots>",
              ask(webCommand("listroots", "", "")));
}

TEST_F(RootCommandsTest, TheSwitch)
{
    struct Case {
        std::string enable;
        bool on;
    };
    const Case cases[] = {{"1", true},  {"true", false}, {"1", true},
                          {"0", false}, {"1", true},     {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("enable=" + c.enable);
        const Envelope answer = rootCommand("enableroots", "enable=" + c.enable);
        EXPECT_EQ("enableroot", answer.type);
        EXPECT_EQ("1", answer.result);
        EXPECT_EQ(c.on, Orvane::RootListManager()->enableRoots());
        EXPECT_EQ(c.on ? "1" : "0", storedSwitch());
        EXPECT_EQ(c.on ? "1" : "0",
                  xmlText(ask(webCommand("listroots", "", "")), "/roots/meta/enableroots"));
    }
}

// Only requests from this computer or its network may add roots or switch them on; the Host
// header plays no part. Removing and listing answer the same from anywhere.
TEST_F(RootCommandsTest, LocalRequestsOnly)
{
    struct Case {
        int location;
        const char* client;
        const char* host;
        bool local;
    };
    const Case cases[] = {
        {100, "", "", true},                       // this computer
        {0, "192.168.1.5", "203.0.113.7", true},   // the local network
        {0, "127.0.0.1", "", true},                // loopback
        {50, "127.0.0.1", "127.0.0.1", false},     // through the relay
        {0, "203.0.113.9", "192.168.1.5", false},  // public, whatever the Host header says
        {0, "", "127.0.0.1", false},
    };
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.location) + " " + c.client + " host " + c.host);
        const auto make = [&c](const std::string& operation, const std::string& query) {
            Data::MessagePtr request = webCommand(operation, "", query, 70, 100, c.location);
            if (*c.client) (*request)["HTTPRequest"]["HTTPClientIP"] = std::string(c.client);
            if (*c.host) (*request)["HTTPRequest"]["HTTPHostIP"] = std::string(c.host);
            return request;
        };
        const std::string rootPath = "/srv/share" + std::to_string(added);
        const Envelope add = envelopeOf(ask(make("addroot", "root=" + rootPath)));
        const Envelope enable = envelopeOf(ask(make("enableroots", "enable=1")));
        EXPECT_EQ("addroot", add.type);
        EXPECT_EQ("enableroot", enable.type);
        EXPECT_EQ(c.local ? "1" : "0", add.result);
        EXPECT_EQ(c.local ? "1" : "0", enable.result);
        const std::string refusal = c.local ? "" : "Cannot Perform Operation Remotely";
        EXPECT_EQ(refusal, add.message);
        EXPECT_EQ(refusal, enable.message);
        EXPECT_EQ(c.local, Orvane::RootListManager()->enableRoots());
        Orvane::RootListManager()->enableRoots(false);
        if (c.local) {
            ++added;
            EXPECT_NE(std::string::npos,
                      ask(make("listroots", "")).find("<path>" + rootPath + "</path>"));
            EXPECT_EQ("1", envelopeOf(ask(make("removeroot", "root=" + rootPath))).result);
        }
    }
    EXPECT_EQ(3, added);
}

}  // namespace

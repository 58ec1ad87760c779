// The README's run command as a new user meets it: scripts/run starts the stand-in and a first
// computer with the application plug-ins installed in its program folder, and a second
// computer beside it (--no-services, the README's recipe, non-default ports everywhere) that
// uses the first run's stand-in, runs as another machine's user and keeps the first one's
// desktop log-on entry; without that stand-in running, a second computer does not start.

#include "RunCommand.h"
#include "support/PortLock.h"
#include "support/XmlLint.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Orvane::Test;

namespace {

const char* const kPassword = "run command 1";

/// The sync folder the computer's sync client keeps in step, without a closing "/".
std::string syncFolder(const RunCommand& computer)
{
    std::string folder =
        xmlText(computer.curl("/app/sync/getsyncstatus").body, "/statusdata/status/syncpath");
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

/// How often `what` stands in the file at `path`.
std::size_t occurrences(const std::string& path, const std::string& what)
{
    std::size_t count = 0;
    const std::string text = readFile(path);
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

/// A value of a variant-row file ("" when the field is absent).
std::string rowValue(const std::string& file, const std::string& name)
{
    return xmlText(readFile(file), "/variantrow/rowentry[name='" + name + "']/value");
}

class RunScriptEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work.reset(new TempDir);
        firstPort = reservedPort(false);
        secondPort = reservedPort(false);
        servicesPort = reservedPort(false);
        updatePort = reservedPort(false);
        relayPort = reservedPort(false);
        proxyPort = reservedPort(false);
        const std::string state = work->file("state");
        first = RunCommand::script(
            {"--state", state, "--data-root", work->file("first-data"), "--http-port",
             std::to_string(firstPort), "--udp-port", std::to_string(reservedPort(true)),
             "--services-port", std::to_string(servicesPort), "--update-port",
             std::to_string(updatePort), "--relay-port", std::to_string(relayPort), "--proxy-port",
             std::to_string(proxyPort)},
            work->file("user"), firstPort);
        first->createAndLogIn("firstowner", kPassword);
        second = RunCommand::script(
            {"--no-services", "--state", state, "--services-port", std::to_string(servicesPort),
             "--data-root", work->file("second-data"), "--http-port", std::to_string(secondPort),
             "--udp-port", std::to_string(reservedPort(true))},
            work->file("user"), secondPort);
        second->createAndLogIn("secondowner", kPassword);
    }
    static void TearDownTestSuite()
    {
        // The second computer first: it uses the first one's stand-in. A sanitizer's report
        // from either program fails the suite.
        for (RunCommand* computer : {second.get(), first.get()}) {
            if (!computer) continue;
            EXPECT_EQ(0, computer->stop()) << computer->output();
            for (const char* mark :
                 {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
                EXPECT_EQ(std::string::npos, computer->output().find(mark)) << computer->output();
        }
        second.reset();
        first.reset();
        work.reset();
    }

    void SetUp() override
    {
        if (!first || !second) GTEST_SKIP() << "the two computers did not start";
    }

    static std::string launchList(const RunCommand& computer)
    {
        return computer.curl("/core/getpluginlaunchlist").body;
    }

    static std::unique_ptr<TempDir> work;
    static std::unique_ptr<RunCommand> first, second;
    static int firstPort, secondPort, servicesPort, updatePort, relayPort, proxyPort;
};

std::unique_ptr<TempDir> RunScriptEndToEnd::work;
std::unique_ptr<RunCommand> RunScriptEndToEnd::first, RunScriptEndToEnd::second;
int RunScriptEndToEnd::firstPort, RunScriptEndToEnd::secondPort, RunScriptEndToEnd::servicesPort,
    RunScriptEndToEnd::updatePort, RunScriptEndToEnd::relayPort, RunScriptEndToEnd::proxyPort;

TEST_F(RunScriptEndToEnd, BothComputersRunTheThreeShippedPlugins)
{
    for (RunCommand* computer : {first.get(), second.get()}) {
        const std::string list = launchList(*computer);
        for (const char* name : {"sync", "portico", "explorer"})
            EXPECT_EQ("1", xmlText(list, std::string("count(/launchableplugins/plugin[name='") +
                                             name + "'])"))
                << name << "\n"
                << list << computer->output();
        // Each answers its own operations and serves its screen.
        EXPECT_EQ("1", xmlText(computer->curl("/app/sync/getsyncstatus").body,
                               "count(/statusdata/status)"));
        EXPECT_NE("", xmlText(computer->curl("/app/portico/getstatus").body,
                              "/systemstatus/status/version"));
        EXPECT_EQ(200, computer->curl("/ui/portico/js/shares.js").status);
        const HttpReply made = computer->post("/app/explorer/createfolder",
                                              {{"path", work->path()}, {"name", "made"}});
        EXPECT_EQ("createfolder", xmlText(made.body, "/commands/command/type")) << made.body;
    }
}

TEST_F(RunScriptEndToEnd, TheSecondComputerUsesTheFirstRunsStandIn)
{
    const std::string config =
        work->file("state/program-" + std::to_string(secondPort) + "/config.xml");
    const std::string updates = "http://127.0.0.1:" + std::to_string(updatePort);
    EXPECT_EQ(updates + "/pluginlist.xml", rowValue(config, "PluginListURL"));
    EXPECT_EQ(std::to_string(relayPort), rowValue(config, "RelayPort"));
    EXPECT_EQ(updates + "/upnp/rootDesc.xml", rowValue(config, "UPnPGatewayURL"));
    // The relay's proxy listens on the port the first run was given.
    EXPECT_NO_THROW(Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", proxyPort)))
        << first->output();
    EXPECT_EQ(rowValue(work->file("state/program/config.xml"), "RelayPublicKey"),
              rowValue(config, "RelayPublicKey"));
    // Its relay tunnel runs through the first run's relay server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string relay;
    while (std::chrono::steady_clock::now() < deadline) {
        relay = second->curl("/core/getrelaystatus").body;
        if (xmlText(relay, "//active") == "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ("1", xmlText(relay, "//active")) << relay << second->output();
    // Its plug-in list comes from the first run's update server.
    const std::string log = work->file("state/services/data/update-requests.log");
    const std::size_t before = occurrences(log, "/pluginlist.xml");
    second->curl("/core/getnewpluginlist");
    EXPECT_EQ(before + 1, occurrences(log, "/pluginlist.xml")) << readFile(log);
    // Its sync client is its own: its folder and data below its own home.
    const std::string home = work->file("state/home-" + std::to_string(secondPort));
    EXPECT_EQ(home + "/Documents/OrvaneSync", syncFolder(*second));
    EXPECT_EQ(work->file("user/Documents/OrvaneSync"), syncFolder(*first));
}

TEST_F(RunScriptEndToEnd, TheLogOnEntryStartsTheFirstRunsDataRootAndPorts)
{
    const std::string program = work->file("state/program");
    const std::string entry = readFile(work->file("user/config/autostart/orvane.desktop"));
    EXPECT_NE(std::string::npos, entry.find(program + "/launcher")) << entry;
    // The launcher starts the program of its folder with "/nobrowser": its data root is the
    // program folder's "AppRoot", and that data root holds the run's ports.
    EXPECT_EQ(work->file("first-data"), rowValue(program + "/localconfig.xml", "AppRoot"));
    const std::string settings = work->file("first-data/configex.xml");
    EXPECT_EQ(std::to_string(firstPort), rowValue(settings, "HttpPort"));
    // The run said once that it wrote the entry.
    const std::string out = first->output();
    const std::string line = "Desktop log-on entry " +
                             work->file("user/config/autostart/orvane.desktop");
    EXPECT_NE(std::string::npos, out.find(line)) << out;
    EXPECT_EQ(out.find(line), out.rfind(line));
    // The second computer's entry is in its own home; the first one's stays.
    const std::string home = work->file("state/home-" + std::to_string(secondPort));
    EXPECT_NE(std::string::npos,
              readFile(home + "/.config/autostart/orvane.desktop")
                  .find(work->file("state/program-" + std::to_string(secondPort)) + "/launcher"));
}

// It ends both runs, as a user ends them before the next log-on.
TEST_F(RunScriptEndToEnd, TheLogOnEntryStartsTheProgramAsTheRunDid)
{
    const std::string entry = readFile(work->file("user/config/autostart/orvane.desktop"));
    const std::string launcher = work->file("state/program/launcher");
    ASSERT_NE(std::string::npos, entry.find("Exec=\"" + launcher + "\" /nobrowser\n")) << entry;
    EXPECT_EQ(0, second->stop()) << second->output();
    EXPECT_EQ(0, first->stop()) << first->output();
    // The entry's command (the user's own data folder is another): the program starts on
    // the run's web port with the run's data root, whose log tells of a second start.
    const std::string log = work->file("first-data/logs/orvane.log");
    const std::string root = "Using AppRoot : " + work->file("first-data") + "\n";
    const std::size_t before = occurrences(log, root);
    RunCommand logOn(launcher, {"/nobrowser"}, work->file("user"), firstPort);
    EXPECT_NE(std::string::npos, logOn.output().find("Orvane is running: open http://127.0.0.1:" +
                                                     std::to_string(firstPort)))
        << logOn.output();
    EXPECT_EQ(before + 1, occurrences(log, root)) << readFile(log);
    EXPECT_EQ(0, logOn.stop()) << logOn.output();
}

// After the runs have ended: a second computer needs the first run's stand-in running, and
// without it stops at once, saying why, rather than start beside nothing.
TEST_F(RunScriptEndToEnd, ASecondComputerWithoutARunningStandInStopsAndSaysSo)
{
    EXPECT_EQ(0, second->stop()) << second->output();
    EXPECT_EQ(0, first->stop()) << first->output();
    const struct {
        const char* name;
        std::string state;
        const char* says;
    } cases[] = {
        {"the first run has ended", work->file("state"), "are not running"},
        {"no run has started one there", work->file("empty-state"), "no run has started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bounded: a run that started Orvane after all would otherwise run on.
        const ToolResult run =
            runTool("timeout", {"60", buildPath("ORVANE_SOURCE_DIR") + "/scripts/run", "--no-build",
                                "--build-dir", buildPath("ORVANE_BUILD_DIR"), "--no-services",
                                "--state", c.state, "--http-port", std::to_string(secondPort),
                                "--udp-port", std::to_string(reservedPort(true))});
        EXPECT_EQ(1, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("--state " + c.state)) << run.err;
        EXPECT_EQ(std::string::npos, run.out.find("Starting Orvane")) << run.out;
    }
}

// A port the run would take, given or following another, is checked under its own name before
// anything is built or started: the relay's and its proxy's near the top of the range too.
TEST(RunScriptPorts, APortOutsideTheRangeIsRefusedUnderItsOwnName)
{
    TempDir work;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--proxy-port", "0"}, "--proxy-port needs a port"},
        {{"--relay-port", "70000"}, "--relay-port needs a port"},
        {{"--update-port", "x"}, "--update-port needs a port"},
        // Following the services port: 65536 for the relay, then for the proxy.
        {{"--services-port", "65534"}, "--relay-port needs a port"},
        {{"--services-port", "65533"}, "--proxy-port needs a port"},
        {{"--relay-port", "65535"}, "--proxy-port needs a port"},
        {{"--services-port", "65535"}, "--update-port needs a port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"60",
                                         buildPath("ORVANE_SOURCE_DIR") + "/scripts/run",
                                         "--no-build",
                                         "--build-dir",
                                         work.file("build"),
                                         "--state",
                                         work.file("state")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult run = runTool("timeout", args);
        EXPECT_EQ(2, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
        EXPECT_EQ(std::string::npos, run.out.find("Starting Orvane")) << run.out;
    }
}

}  // namespace

// A user's first run of the program: start, a new profile, log-in, log-out, log-in again and
// Ctrl-C, with an application plug-in ("explorer") that the log-ins load and the log-out and
// the shutdown stop. A clean run ends with status 0 and writes no line at error level or above
// to "orvane.log".

#include "orvane/platform/AllocatorSettings.h"
#include "support/OrvaneServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

using namespace Orvane::Test;

namespace {

/// The lines of the log written at error, critical or fatal level (the log's pattern is
/// "time [process] [thread]:level: text", the level one letter).
std::string errorLines(const std::string& log)
{
    static const std::regex line(R"(^\d\d:\d\d:\d\d:\d+ \[\d+\] \[[^\]]*\]:([A-Z]): )");
    std::istringstream in(log);
    std::string errors;
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, line) &&
            (match[1] == "E" || match[1] == "C" || match[1] == "F"))
            errors += text + "\n";
    }
    return errors;
}

}  // namespace

TEST(LifecycleEndToEnd, ACleanRunEndsWithStatusZeroAndLogsNoErrors)
{
    OrvaneServer::Options options;
    // No relay starts: the stand-in has none, and its failed connection is logged as an error.
    options.offlineUntilRelayOff = true;
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/explorer.so"] =
        "plugins/explorer/explorer.so";
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/manifest.xml"] =
        "plugins/explorer/manifest.xml";
    OrvaneServer server(options);
    server.createAndLogIn("firstuser", "first-pass1", "firstuser@example.com");
    const HttpReply out = server.post("/core/logoutprofile", {});
    EXPECT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
    server.logIn("firstuser", "first-pass1");

    const int status = server.stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const std::string log = server.log();
    ASSERT_NE(std::string::npos, log.find("Shutting down...GoodBye!")) << log;
    EXPECT_EQ("", errorLines(log)) << log;
}

TEST(LifecycleEndToEnd, TheProgramRunsWithLargerThreadCachesInTheProcessThatWasStarted)
{
    if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "the allocator is set by whoever runs this";
    OrvaneServer server;
    // The environment the process image began with: the program ran itself again, in the
    // process the harness started, with the allocator's setting added.
    std::ifstream in("/proc/" + std::to_string(server.pid()) + "/environ", std::ios::binary);
    std::string variable;
    std::vector<std::string> tunables;
    while (std::getline(in, variable, '\0'))
        if (variable.rfind("GLIBC_TUNABLES=", 0) == 0) tunables.push_back(variable);
    const std::string expected =
        "GLIBC_TUNABLES=glibc.malloc.tcache_count=" +
        std::to_string(Orvane::Platform::AllocatorSettings::THREAD_CACHE_BLOCKS);
    EXPECT_EQ(std::vector<std::string>{expected}, tunables);
    // It kept its name, which the desktop's session and ps show.
    std::ifstream comm("/proc/" + std::to_string(server.pid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ("orvane", name);
    EXPECT_EQ(0, WEXITSTATUS(server.stop(SIGINT)));
}

TEST(LifecycleEndToEnd, AKilledProgramStartsAgainOnItsDataRootHomeAndPorts)
{
    OrvaneServer server;
    server.createAndLogIn("crashuser", "crash-pass1", "crashuser@example.com");
    const std::string home = server.home();
    const std::string address = server.url("/");
    writeFile(home + "/left-behind.txt", "kept");

    const int status = server.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    EXPECT_EQ(0, server.curl("/").status) << "nothing answers on the port any more";
    EXPECT_EQ(-1, server.kill()) << "a second kill finds nothing to end";

    server.restart();
    EXPECT_EQ(home, server.home());
    EXPECT_EQ(address, server.url("/"));
    EXPECT_EQ("kept", readFile(home + "/left-behind.txt"));
    // The profile made before the kill is still there to log in to.
    server.clearCookies();
    server.logIn("crashuser", "crash-pass1");
    const int stopped = server.stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << "wait status " << stopped;
}

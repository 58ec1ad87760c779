// Ctrl-C while the embedded sync client keeps asking its own plug-in for the lock (another
// client holds it): the program ends promptly. The client is stopped while its plug-in is
// still registered, and its requests are answered although the log-out that stops the
// plug-ins holds the profile lock.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

using namespace Orvane::Test;

namespace {

const char* const kShutdownBusy =
    "<lockstatus><lock><success>false</success><reason>busy</reason></lock></lockstatus>";

}  // namespace

TEST(SyncShutdownEndToEnd, CtrlCEndsPromptlyWhileTheEmbeddedClientAsksForTheLock)
{
    OrvaneServer::Options options;
    for (const char* file : {"sync.so", "manifest.xml", "translations.zip"})
        options.programFiles[buildPath("ORVANE_SYNC_DIR") + "/" + file] =
            std::string("plugins/sync/") + file;
    // The embedded client asks again at once after each "busy".
    for (const char* setting :
         {"SyncIntervalSeconds", "SyncBusyIntervalSeconds", "SyncRandomPauseMaxSeconds"})
        options.settings[setting] = 0;
    options.settings["SyncQueueWaitMs"] = 20;
    options.offlineUntilRelayOff = true;
    OrvaneServer server(options);
    server.createAndLogIn("stopowner", "secret-pass1", "stopowner@example.com");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (xmlText(server.curl("/app/sync/getsyncstatus").body,
                   "/statusdata/status/syncclientenabled") != "1" &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Another client takes the lock (once the embedded one has let it go) and keeps it.
    std::string body;
    while (std::chrono::steady_clock::now() < until) {
        body = server.curl("/app/sync/lock?friendly=Other&name=other").body;
        if (body != kShutdownBusy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(std::string::npos, body.find("<success>true</success>")) << body;
    // The embedded client is refused every few milliseconds meanwhile, also past the plug-in's
    // start timer (10 s after start-up).
    std::this_thread::sleep_for(std::chrono::seconds(12));

    const auto before = std::chrono::steady_clock::now();
    const int status = server.stop(SIGINT);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // A request left waiting for the service that went would hold the client for its
    // connection's time-out (8 s), each time it asked.
    const std::string log = server.log();
    EXPECT_LT(seconds, 6.0) << log.substr(std::min(log.size(), log.find("Shutting down Orvane")));
}

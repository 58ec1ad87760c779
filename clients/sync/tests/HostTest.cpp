/*
 * Runs the host program as a child process against the shared fake server, once with a login the
 * server accepts and once with one it refuses. The loop plans the login reply, starts the host,
 * reads its output through a pipe, then closes its input and waits for exit code 0. Afterwards it
 * looks at the files the host left and at the requests the server logged.
 */
#include "SyncFakeServer.h"
#include "clients/sync/OrvaneConnector.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The standalone host against the fake server: what it prints, and how it ends.
TEST(SyncClientHost, RunsAStandaloneClientUntilItsInputCloses)
{
    Orvane::SyncTest::FakeSyncServer& fake = Orvane::SyncTest::sharedFakeSyncServer();
    struct Case {
        const char* what;
        std::string loginReply;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"accepted", Orvane::SyncTest::commandReply("1"), {"started"}},
        {"refused",
         Orvane::SyncTest::commandReply("0", "no"),
         {"started", "notice: OrvaneSync | Failed to Login!"}},
    };
    for (const Case& c : cases) {
        fake.plan({{"/core/loginprofile", {{200, c.loginReply, {}}}}});
        // The server and its log are shared, so requests left from before are dropped here; the
        // check at the end then sees this case's login and not an earlier one.
        fake.newRequests();
        Orvane::Test::TempDir dir;
        Poco::Pipe in, out;
        Orvane::Test::ChildProcess host(Orvane::Test::buildPath("SYNC_CLIENT_HOST"),
                                        {"--sync", dir.file("sync"), "--data", dir.path(), "--url",
                                         fake.url(), "--profile", "me", "--password", "pw",
                                         "--setting", "SyncQueueWaitMs=100"},
                                        &in, &out);
        Poco::PipeInputStream lines(out);
        for (const std::string& expected : c.lines) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << c.what;
            EXPECT_EQ(expected, line) << c.what;
        }
        // End of input is what tells the host to finish, so this has to come before wait().
        in.close(Poco::Pipe::CLOSE_WRITE);
        EXPECT_EQ(0, host.wait()) << c.what;
        EXPECT_TRUE(Poco::File(dir.file("sync/desktop.ini")).exists()) << c.what;
        EXPECT_TRUE(Poco::File(dir.file("syncclient.log")).exists()) << c.what;
        bool login = false;
        for (const auto& request : fake.newRequests()) {
            if (request.path == "/core/loginprofile") {
                login = true;
                // The host is given the plain password, but the login request must carry its SHA-1
                // in hexadecimal.
                EXPECT_EQ(Orvane::sha1Hex("pw"), request.field("password")) << c.what;
            }
        }
        EXPECT_TRUE(login) << c.what;
    }
}

}  // namespace

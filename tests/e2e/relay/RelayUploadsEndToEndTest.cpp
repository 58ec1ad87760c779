// Uploads through the stand-in relay while strangers trickle large bodies at the running
// program: a guest's upload into its share with its Basic credentials and the owner's upload
// with the login cookies, both through the relay's proxy, are stored while the strangers'
// bodies, through the relay or from other addresses, are refused before any of them is read.

#include "RelayRig.h"

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/ServicesProcess.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

const char kGuestCredentials[] = "relayguest:guest pw 7";

class RelayUploadsEndToEnd : public RelayRigTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(startRig(
            [](OrvaneServer::Options& options) {
            options.addPortico();
            options.addExplorer();
            },
            [](OrvaneServer& program) {
            program.createAndLogIn("carol", "secret-pass1", "carol@example.com");
        }));

        // A guest who may write into a share of its own.
        const HttpReply guest =
            server->post("/core/addguestuser",
                         {{"guestusername", "relayguest"}, {"guestpassword", "guest pw 7"}});
        const std::string guestID = xmlText(guest.body, "/users/user/userid");
        ASSERT_NE("", guestID) << guest.body;
        Poco::File(server->home() + "/Inbox").createDirectories();
        const HttpReply added =
            server->post("/app/portico/addshare", {{"sharename", "Inbox"},
                                                   {"sharelocation", server->home() + "/Inbox"},
                                                   {"sharesizelimit", "0"},
                                                   {"validityperiod", ""}});
        const std::string share = xmlText(added.body, "/shares/share/shareid");
        ASSERT_NE("", share) << added.body;
        server->curl("/app/portico/addusertoshare?shareid=" + share + "&userid=" + guestID);
        server->curl("/app/portico/setuseraccessforshare?shareid=" + share + "&userid=" + guestID +
                     "&write=1");
    }
    static Poco::Net::SocketAddress web()
    {
        return Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
    }
    static Poco::Net::SocketAddress proxy()
    {
        return Poco::Net::SocketAddress("127.0.0.1",
                                        static_cast<Poco::UInt16>(services->proxyPort()));
    }
    /// A command announcing 16 MiB, as a stranger sends it to hold a worker, by `host`.
    static std::string command(const std::string& host)
    {
        return "POST /core/loginprofile HTTP/1.1\r\nHost: " + host +
               "\r\nContent-Type: application/x-www-form-urlencoded"
               "\r\nContent-Length: 16777216\r\n\r\n";
    }
    /// The status that the head alone, sent from `from` to `to`, is answered with (0: none
    /// within ten seconds).
    static int statusOfHead(const std::string& from, const Poco::Net::SocketAddress& to,
                            const std::string& head)
    {
        Poco::Net::StreamSocket socket = connectFrom(from, to);
        sendAll(socket, head);
        return statusOf(readAll(socket, 10000));
    }
    /// `target` through the relay's proxy by the relay name, with `args`.
    static HttpReply relayed(const std::string& target, std::vector<std::string> args)
    {
        args.insert(args.end(), {"-x", "http://127.0.0.1:" + std::to_string(services->proxyPort()),
                                 "--max-time", "120"});
        return server->curl("http://" + relayHost + target, args, false);
    }
    /// The guest's upload of `file` into its share, and the owner's into `folder`, both
    /// through the relay: true when both were stored whole.
    bool bothStored(const std::string& file, const std::string& name, const std::string& folder)
    {
        const HttpReply guest =
            relayed("/upload?appname=portico&sharename=Inbox&dirname=Inbox",
                    {"-u", kGuestCredentials, "-F", "file=@" + file + ";filename=" + name});
        EXPECT_EQ(200, guest.status) << guest.body;
        EXPECT_NE(std::string::npos, guest.body.find("FILE UPLOAD: OK")) << guest.body;
        const HttpReply owner = relayed("/upload?appname=explorer&path=" + folder,
                                        {"-H", "Cookie: " + server->cookieHeader(), "-F",
                                         "file=@" + file + ";filename=" + name});
        EXPECT_EQ(200, owner.status) << owner.body;
        const std::string bytes = readFile(file);
        const std::string intoShare = server->home() + "/Inbox/" + name;
        const std::string intoFolder = folder + "/" + name;
        return Poco::File(intoShare).exists() && readFile(intoShare) == bytes &&
               Poco::File(intoFolder).exists() && readFile(intoFolder) == bytes;
    }

    TempDir files;
};

TEST_F(RelayUploadsEndToEnd, StrangersTricklingLargeBodiesLeaveRelayedUploadsStored)
{
    const std::string file = files.file("two.bin");
    const ToolResult made =
        runTool("dd", {"if=/dev/urandom", "of=" + file, "bs=1048576", "count=2", "status=none"});
    ASSERT_EQ(0, made.exitCode) << made.err;
    const std::string owned = server->home() + "/Owned";
    Poco::File(owned).createDirectories();
    // Refused before any of the body is read, through the relay as from another address.
    EXPECT_EQ(413, statusOfHead("127.0.0.1", proxy(), command(relayHost)));
    EXPECT_EQ(413, statusOfHead("127.0.0.2", web(), command("127.0.0.1")));
    const struct {
        const char* name;
        std::vector<std::string> from;  // "relay": through the relay's proxy
    } cases[] = {
        {"three through the relay", {"relay"}},
        {"three from each of four addresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each sends 1.2 KB a second, just above the least rate, and comes back at once when
        // the program closes it.
        std::vector<std::unique_ptr<TricklingClients>> strangers;
        for (const std::string& from : c.from)
            strangers.emplace_back(
                from == "relay"
                    ? new TricklingClients(3, "127.0.0.1", proxy(), command(relayHost),
                                           std::chrono::milliseconds(100), PortBound(), 123)
                    : new TricklingClients(3, from, web(), command("127.0.0.1"),
                                           std::chrono::milliseconds(100), PortBound(), 123));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(bothStored(file, "upload-" + std::to_string(++n) + ".bin", owned));
    }
}

}  // namespace

// Request bodies that have not all arrived with their heads, on a running web server with raw
// sockets: whose slots each one takes (by the credential its head proves), when its pace runs,
// and chunked bodies read strictly; with trickling clients of other addresses and of the relay
// tunnel (loopback connections whose ports the test marks as the tunnel's).
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "LoginCookies.h"
#include "LoginCredentials.h"
#include "P2PMessageQueue.h"
#include "RelayPorts.h"
#include "WebTestSupport.h"

#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/RawHttp.h"

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

typedef std::chrono::steady_clock Clock;

/// The suite's least body rate (bytes a second) and the window it is averaged over.
const int kLeastRate = 100;
const std::chrono::milliseconds kWindow(1000);
/// Tricklers send this many bytes every 100 ms: 1.2 times the least rate.
const std::size_t kTricklePiece = 12;
const std::chrono::milliseconds kTricklePause(100);
static_assert(kTricklePiece * 1000 / 100 == kLeastRate * 12 / 10, "just above the least rate");

/// A body larger than the connection gate gathers.
const std::size_t kLargeUpload = 200 * 1000;

/// The Basic credentials the fake upload service takes, and a forger's for the same name.
const char kGuest[] = "guest:pw";
const char kForger[] = "guest:not-the-password";
const char kOwner[] = "owner@example.com";

/// Runs work after a delay on threads of its own, all joined when it goes.
class Later {
public:
    ~Later()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            threads.swap(_threads);
        }
        for (std::thread& t : threads) t.join();
    }
    void run(std::chrono::milliseconds after, std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _threads.emplace_back([after, work] {
            std::this_thread::sleep_for(after);
            work();
        });
    }

private:
    std::mutex _mutex;
    std::vector<std::thread> _threads;
};

std::string requestField(const Data::MessagePtr& m, const std::string& name)
{
    const Data::VariantField* f = (*m)["HTTPRequest"].find(name);
    return f ? f->getString() : std::string();
}

class RequestBodiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        startSyncProxyOnce();
        setSettings(2000, 4000, kLeastRate, static_cast<int>(kWindow.count()));
        folder.reset(new TempDir);
        FakeWebEnvironment env;
        env.port = 0;
        env.owner = kOwner;
        env.applicationServices = {"zuzevorizo"};
        Core::WebEnvironment::install(std::make_shared<FakeWebEnvironment>(env));
        setSessionToken("session-token");
        // The "/p2p" road's receiver: room for every post, and one peer with a verified
        // connection.
        Core::P2PReceiver receiver;
        receiver.room = std::make_shared<Core::ReceivedRoom>(
            [] { return std::numeric_limits<Poco::UInt64>::max(); });
        receiver.queue = [](const Data::MessagePtr&, Core::ReceivedRoom::Body&&) {};
        receiver.verified = [](const std::string& peer, const std::string& token,
                               const Poco::Net::IPAddress&,
                               bool) { return peer == "peer@x" && token == "peer-token"; };
        Core::installP2PReceiver(receiver);
        CapturedLog::tap("Web");
        startSuiteWebServer(server);
    }
    static void TearDownTestSuite()
    {
        stopSuiteWebServer(server);
        Core::installP2PReceiver(Core::P2PReceiver());
        Core::WebEnvironment::install(nullptr);
        Core::CoreHTTPServer::resetForTests();
        Core::RelayPorts::clear();
        folder.reset();
        setSettings(0, 0, 0, 0);
    }

    void SetUp() override
    {
        inbox = folder->file("inbox-" + std::to_string(++uploads));
        Poco::File(inbox).createDirectories();
        uploadService.attach(Orvane::Dispatcher());
        userManager.attach(Orvane::Dispatcher());
    }
    void TearDown() override
    {
        uploadService.detach(Orvane::Dispatcher());
        userManager.detach(Orvane::Dispatcher());
        EXPECT_FALSE(Orvane::RequestApplicationShutdown());
    }

    static void setSettings(int headMs, int idleMs, int bodyRate, int windowMs)
    {
        auto config = Orvane::Settings()->getConfigEx();
        config->setValue("RequestHeadTimeoutMs", headMs);
        config->setValue("RequestIdleTimeoutMs", idleMs);
        config->setValue("RequestBodyMinRate", bodyRate);
        config->setValue("RequestBodyRateWindowMs", windowMs);
    }

    static Poco::Net::SocketAddress address()
    {
        return Poco::Net::SocketAddress("127.0.0.1",
                                        static_cast<Poco::UInt16>(server->boundPort()));
    }

    /// A connection from `from`; through the relay tunnel when `from` is "relay".
    static Poco::Net::StreamSocket connect(const std::string& from)
    {
        return from == "relay" ? connectFrom("127.0.0.1", address(), Core::RelayPorts::add)
                               : connectFrom(from, address());
    }

    /// Sends `request` from `from` and returns the answer, up to the server's close.
    static std::string exchange(const std::string& from, const std::string& request,
                                bool endSending = false)
    {
        Poco::Net::StreamSocket socket = connect(from);
        sendAll(socket, request);
        if (endSending) socket.shutdownSend();
        return readAll(socket, 20000);
    }

    /// The "Cookie" line of `user`'s login cookies.
    static std::string cookiesOf(const std::string& user)
    {
        std::string seed, hash;
        EXPECT_TRUE(Core::CoreHTTPHandlers::getCookie("127.0.0.1", user, seed, hash));
        const std::string port = std::to_string(Core::WebEnvironment::current()->httpPort());
        return std::string("Cookie: ") + Core::kLoginSeedCookie + port + "=" + seed + "; " +
               Core::kLoginHashCookie + port + "=" + hash + "; " + Core::kLoginUserCookie + port +
               "=" + user + "\r\n";
    }
    static std::string basic(const std::string& credentials)
    {
        return basicAuthorization(credentials) + "\r\n";
    }

    static std::string formOf(const std::string& name, const std::string& bytes)
    {
        return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--B--\r\n";
    }
    /// An upload of `bytes` as `name` with the header lines `headers`.
    static std::string upload(const std::string& name, const std::string& bytes,
                              const std::string& headers)
    {
        const std::string form = formOf(name, bytes);
        return "POST /upload?appname=zuzevorizo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
               "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form;
    }
    /// Uploads `size` bytes as `name` from `from` with `headers`: true when it was answered
    /// "OK" and stored whole.
    bool stored(const std::string& name, std::size_t size, const std::string& from,
                const std::string& headers)
    {
        const std::string bytes(size, static_cast<char>('a' + name.size() % 26));
        const std::string answer = exchange(from, upload(name, bytes, headers));
        const bool whole = Poco::File(inbox + "/" + name).exists() &&
                           readFile(inbox + "/" + name) == bytes;
        EXPECT_EQ(200, statusOf(answer)) << name << ": " << answer.substr(0, 300);
        return statusOf(answer) == 200 && answer.size() >= 2 &&
               answer.compare(answer.size() - 2, 2, "OK") == 0 && whole;
    }

    /// The status of a head whose body is never sent, answered before the idle time ends it.
    static int statusOfHead(const std::string& from, const std::string& head)
    {
        Poco::Net::StreamSocket socket = connect(from);
        sendAll(socket, head);
        return statusOf(readAll(socket, 3000));
    }
    /// Waits (twenty seconds at most, for a loaded machine) until a further body of `head` is
    /// refused 503: the tricklers of that sender hold all its slots.
    static bool slotsHeld(const std::string& from, const std::string& head)
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end)
            if (statusOfHead(from, head) == 503) return true;
        return false;
    }

    /// The upload service's decision: the owner, a logged-in user and the right Basic
    /// credentials may upload into the test's inbox; a client it has locked out (one whose
    /// credentials name "locked") is refused with a page, anyone else asked for credentials.
    void decide(const Data::MessagePtr& request)
    {
        if (request->getOperation() != "START_UPLOAD") return;
        const int role = request->getAuthKey().authRole();
        const std::string credentials = requestField(request, "CRED_INFO");
        const bool allowed = role == 100 || role == 30 || credentials == kGuest;
        const bool locked = credentials.find("locked") != std::string::npos;
        const std::string dir = inbox;
        const std::chrono::milliseconds delay = allowed ? goAheadDelay : refusalDelay;
        later.run(delay, [request, allowed, locked, dir] {
            Data::MessagePtr r = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
            Util::MessageUtil::addSyncProxy(r, Util::MessageUtil::getSyncProxyToken(request));
            Data::VariantRow& row = (*r)["HTTPResponse"];
            row["ALLOW"] = allowed ? 1 : 0;
            if (allowed)
                row["DIRNAME"] = dir;
            else if (locked)
                r->setRawData(reinterpret_cast<const unsigned char*>("locked out"), 10);
            else
                row["AUTHENTICATION_REALM"] = "Test";
            Orvane::Dispatcher()->postMessage(r);
        });
    }
    /// The command service's answer "ok", after `commandDelay`.
    void answerCommand(const Data::MessagePtr& request)
    {
        if (request->getOperation() == "CANCELSYNC") return;
        later.run(commandDelay.load(), [request] {
            Data::MessagePtr r = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
            Util::MessageUtil::addSyncProxy(r, Util::MessageUtil::getSyncProxyToken(request));
            Util::MessageUtil::addHTTPResponse(r, 200, "text/plain");
            r->setRawData(reinterpret_cast<const unsigned char*>("ok"), 2);
            Orvane::Dispatcher()->postMessage(r);
        });
    }

    static Core::CoreHTTPServer* server;
    static std::unique_ptr<TempDir> folder;
    static int uploads;

    std::string inbox;
    std::atomic<std::chrono::milliseconds> goAheadDelay{std::chrono::milliseconds(0)};
    std::atomic<std::chrono::milliseconds> refusalDelay{std::chrono::milliseconds(0)};
    std::atomic<std::chrono::milliseconds> commandDelay{std::chrono::milliseconds(0)};
    // Before the services, whose hooks it serves: it goes after them, joining its threads.
    Later later;
    RecordingService uploadService{
        "zuzevorizo", [this](const System::Dispatcher*, Data::MessagePtr& m) { decide(m); }};
    RecordingService userManager{"UserManager", [this](const System::Dispatcher*,
                                                       Data::MessagePtr& m) { answerCommand(m); }};
};

Core::CoreHTTPServer* RequestBodiesTest::server = nullptr;
std::unique_ptr<TempDir> RequestBodiesTest::folder;
int RequestBodiesTest::uploads = 0;

TEST_F(RequestBodiesTest, AnonymousLargeBodiesAreRefusedAtOnceWhileCredentialsUploadThroughTheRelay)
{
    // Commands announcing 16 MiB, as a stranger sends them to hold a worker: refused before any
    // of the body is read, however they come.
    const std::string command = "POST /core/loginprofile HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 16777216\r\n\r\n";
    for (const char* from : {"relay", "127.0.0.2"}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(413, statusOfHead(from, command));
    }
    // An anonymous upload is left to the upload service, which asks for credentials.
    const std::string anonymous = upload("anonymous.bin", std::string(kLargeUpload, 'x'), "");
    EXPECT_EQ(401, statusOfHead("127.0.0.2", anonymous.substr(0, anonymous.find("\r\n\r\n") + 4)));
    {
        // Three such clients through the relay tunnel and three from each of four other
        // addresses, trickling just above the least rate and coming back at once when refused.
        std::vector<std::unique_ptr<TricklingClients>> strangers;
        strangers.emplace_back(new TricklingClients(3, "127.0.0.1", address(), command,
                                                    kTricklePause, Core::RelayPorts::add,
                                                    kTricklePiece));
        for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
            strangers.emplace_back(new TricklingClients(3, from, address(), command, kTricklePause,
                                                        PortBound(), kTricklePiece));
        // A guest's upload with its Basic credentials and the owner's with the login cookies,
        // both through the relay, and the guest's again from another address, are stored.
        EXPECT_TRUE(stored("guest-relayed.bin", kLargeUpload, "relay", basic(kGuest)));
        EXPECT_TRUE(stored("owner-relayed.bin", kLargeUpload, "relay", cookiesOf(kOwner)));
        EXPECT_TRUE(stored("guest-elsewhere.bin", kLargeUpload, "127.0.0.6", basic(kGuest)));
    }
    Core::RelayPorts::clear();
}

TEST_F(RequestBodiesTest, TricklingBodiesOfOneSenderHoldOnlyThatSendersSlots)
{
    const auto command = [](const std::string& cookies) {
        return "POST /core/loginprofile HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookies +
               "Content-Length: 1000000\r\n\r\n";
    };
    const std::string peerPost = "POST /p2p HTTP/1.1\r\nHost: x\r\nCookie: frompeer=peer@x; "
                                 "messagetype=message; token=peer-token\r\n"
                                 "Content-Length: 1000000\r\n\r\n";
    const std::string alice = command(cookiesOf("alice"));
    // A forger names the guest without its password; the check of its credentials takes a
    // while before it refuses them.
    refusalDelay = std::chrono::milliseconds(4000);
    const std::string forged = "POST /upload?appname=zuzevorizo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                               basic(kForger) +
                               "Content-Type: multipart/form-data; boundary=B\r\n"
                               "Content-Length: 1000000\r\n\r\n";
    {
        const TricklingClients aliceBodies(3, "127.0.0.1", address(), alice, kTricklePause,
                                           Core::RelayPorts::add, kTricklePiece);
        const TricklingClients peerBodies(3, "127.0.0.2", address(), peerPost, kTricklePause,
                                          PortBound(), kTricklePiece);
        const TricklingClients forgers(3, "127.0.0.1", address(), forged, kTricklePause,
                                       Core::RelayPorts::add, kTricklePiece);
        // Each holds its own sender's slots...
        EXPECT_TRUE(slotsHeld("relay", alice));
        EXPECT_TRUE(slotsHeld("127.0.0.3", peerPost));
        EXPECT_TRUE(slotsHeld("relay", forged));
        // ...and nobody else's: another user's upload and the guest's with its real password,
        // both through the relay, are stored meanwhile.
        EXPECT_TRUE(stored("bob.bin", kLargeUpload, "relay", cookiesOf("bob")));
        EXPECT_TRUE(stored("guest.bin", kLargeUpload, "relay", basic(kGuest)));
    }
    Core::RelayPorts::clear();
}

TEST_F(RequestBodiesTest, ABodyRefusedBeforeItIsReadGivesItsSlotBackWithTheAnswer)
{
    // Asked for credentials again (the first), or refused as locked out (the others): either
    // way before the body.
    const auto forged = [](int i) {
        return "POST /upload?appname=zuzevorizo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               basic((i == 0 ? "guest:wrong-" : "guest:locked-") + std::to_string(i)) +
               "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 1000000\r\n\r\n";
    };
    {
        // Refused by the upload service before any of it is read, while the client goes on
        // sending: answered, and closed a moment later, not once its body has been read.
        Poco::Net::StreamSocket socket = connect("127.0.0.2");
        sendAll(socket, forged(0));
        std::atomic<bool> stop(false);
        std::thread trickle([&socket, &stop] {
            try {
                while (!stop) {
                    sendAll(socket, std::string(kTricklePiece, 'X'));
                    std::this_thread::sleep_for(kTricklePause);
                }
            } catch (const Poco::Exception&) {
                // Closed under the client.
            }
        });
        const Clock::time_point start = Clock::now();
        std::string answer;
        bool closed = false;
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        try {
            char buffer[4096];
            for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
            closed = true;
        } catch (const Poco::Exception&) {
            // A reset after the answer is a close too; silence is not.
            closed = Clock::now() - start < std::chrono::seconds(10);
        }
        stop = true;
        trickle.join();
        EXPECT_EQ(401, statusOf(answer)) << answer;
        EXPECT_TRUE(closed);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    }
    {
        // A forger with a new wrong password for each of twelve trickling uploads, locked out
        // by now, holds each slot only while its credentials are checked: the guest's own
        // upload is stored.
        std::vector<std::unique_ptr<TricklingClients>> forgers;
        for (int i = 1; i <= 12; ++i)
            forgers.emplace_back(new TricklingClients(1, "127.0.0.2", address(), forged(i),
                                                      kTricklePause, PortBound(), kTricklePiece));
        std::this_thread::sleep_for(kWindow);
        EXPECT_TRUE(stored("guest.bin", kLargeUpload, "relay", basic(kGuest)));
    }
    Core::RelayPorts::clear();
}

TEST_F(RequestBodiesTest, AnUploadWhoseGoAheadTakesLongerThanThePaceWindowIsStored)
{
    // Nothing of the body is read while the upload service decides: that wait is the
    // server's own, not the client's.
    goAheadDelay = 3 * kWindow;
    const struct {
        const char* name;
        const char* from;
        std::string headers;
    } cases[] = {
        {"this computer's owner", "127.0.0.1", cookiesOf(kOwner)},
        {"the owner through the relay", "relay", cookiesOf(kOwner)},
        {"a guest from another address", "127.0.0.2", basic(kGuest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(stored(std::string(c.name) + ".bin", kLargeUpload, c.from, c.headers));
        EXPECT_GE(Clock::now() - start, 3 * kWindow);
    }
    Core::RelayPorts::clear();
}

// A request that announces neither a length nor chunks has no body: a guest's form sent so is
// answered as an empty one at once, however long the client goes on sending with its
// connection open, and holds no worker meanwhile.
TEST_F(RequestBodiesTest, AFormWithoutALengthIsReadAsNoneWithoutWaitingForTheClientsClose)
{
    Poco::Net::StreamSocket socket = connect("127.0.0.2");
    sendAll(socket, "POST /upload?appname=zuzevorizo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        basic(kGuest) +
                        "Content-Type: multipart/form-data; boundary=B\r\n\r\n"
                        "--B\r\nContent-Disposition: form-data; name=\"file\"; "
                        "filename=\"endless.bin\"\r\n\r\nmore to come");
    std::atomic<bool> answered(false);
    std::thread trickle([&] {
        // What the client goes on sending is not a body the server waits for.
        for (int i = 0; i < 150 && !answered; ++i) {
            try {
                sendAll(socket, "x");
            } catch (const Poco::Exception&) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::string answer = readAll(socket, 10000);
    answered = true;
    trickle.join();
    EXPECT_EQ(400, statusOf(answer)) << answer;
    EXPECT_FALSE(Poco::File(inbox + "/endless.bin").exists());
}

TEST_F(RequestBodiesTest, AChunkedBodyEndsItsPaceAtItsLastChunkAndOneCutShortIsRefused)
{
    const auto chunked =
        [](const std::string& target, const std::string& headers, const std::string& body) {
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
               "Transfer-Encoding: chunked\r\n\r\n" + body;
    };
    {
        // A command whose answer comes long after its last chunk: not cut, and no line says
        // its body arrived too slowly.
        commandDelay = 3 * kWindow;
        const CapturedLog web("Web");
        for (const char* from : {"127.0.0.1", "relay"}) {
            SCOPED_TRACE(from);
            const std::string answer =
                exchange(from, chunked("/core/loginprofile", cookiesOf("alice"),
                                       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
            EXPECT_EQ(200, statusOf(answer)) << answer;
            EXPECT_EQ("ok", answer.substr(answer.size() - 2));
        }
        for (const CapturedLog::Line& line : web.lines())
            EXPECT_EQ(std::string::npos, line.text.find("too slowly")) << line.text;
        commandDelay = std::chrono::milliseconds(0);
    }
    // Cut inside a chunk and at a chunk boundary, on the command, peer and upload roads.
    const std::string form = formOf("cut.bin", std::string(3000, 'c'));
    const std::string first = "7d0\r\n" + form.substr(0, 2000) + "\r\n";
    const struct {
        const char* road;
        std::string head;
    } roads[] = {
        {"command", chunked("/core/loginprofile", cookiesOf("alice"), "")},
        {"peer", "POST /p2p HTTP/1.1\r\nHost: x\r\nCookie: frompeer=peer@x; "
                 "messagetype=message; token=peer-token\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"upload", chunked("/upload?appname=zuzevorizo",
                           cookiesOf(kOwner) + "Content-Type: multipart/form-data; "
                                               "boundary=B\r\n",
                           "")},
    };
    for (const auto& road : roads) {
        for (const std::string& sent : {first + "400\r\n" + form.substr(2000, 500), first}) {
            SCOPED_TRACE(std::string(road.road) + ", " + std::to_string(sent.size()));
            for (const char* from : {"127.0.0.1", "relay"}) {
                SCOPED_TRACE(from);
                const std::string answer = exchange(from, road.head + sent, true);
                EXPECT_EQ(400, statusOf(answer)) << answer;
            }
        }
    }
    Core::RelayPorts::clear();
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

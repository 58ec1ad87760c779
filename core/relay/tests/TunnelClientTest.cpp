// The relay tunnel client against a relay that follows a script (in this process), and
// against the stand-in relay server with a web server behind the tunnel.
#include "RelayIdentity.h"
#include "TunnelControl.h"
#include "TunnelFrameReader.h"
#include "tunnel_client_local.h"

#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/UUIDUtil.h"

#include "support/CapturedLog.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

namespace Orvane {
namespace Test {
namespace {

using Core::TunnelControl;
using Core::tunnel_client_local;
using Core::tunnel_message;
using Core::tunnel_message_ptr;

/// An RSA-2048 key pair made by openssl, exponent 17: the private half's file and the public
/// half as the setting "RelayPublicKey" holds it.
struct TunnelKey {
    std::string privatePem;
    // Hexadecimal of the DER public key, the text that SetUp puts into the setting unchanged.
    std::string publicHex;
};

// Generates the pair with the openssl tool and leaves name.pem and name.der in `dir`, so two keys
// in one directory need different names. A failed tool run is reported by EXPECT and does not stop
// the function.
TunnelKey tunnelMakeKey(const TempDir& dir, const std::string& name)
{
    TunnelKey key;
    key.privatePem = dir.file(name + ".pem");
    const ToolResult made =
        runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                            "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key.privatePem});
    EXPECT_EQ(0, made.exitCode) << made.err;
    const ToolResult pub = runTool("openssl", {"pkey", "-in", key.privatePem, "-pubout", "-outform",
                                               "DER", "-out", dir.file(name + ".der")});
    EXPECT_EQ(0, pub.exitCode) << pub.err;
    key.publicHex = toHex(readFile(dir.file(name + ".der")));
    return key;
}

// Signs with SHA-1 and returns the signature in hexadecimal. The files "text" and "sig" are
// overwritten by each call, so two threads must not sign in the same directory at once.
std::string tunnelSign(const TempDir& dir, const TunnelKey& key, const std::string& text)
{
    writeFile(dir.file("text"), text);
    const ToolResult made = runTool("openssl", {"dgst", "-sha1", "-sign", key.privatePem, "-out",
                                                dir.file("sig"), dir.file("text")});
    EXPECT_EQ(0, made.exitCode) << made.err;
    return toHex(readFile(dir.file("sig")));
}

/// What the tunnel reports, in order, and what it asks.
class RecordingTunnelEnvironment : public Core::TunnelEnvironment {
public:
    // With haveAddress false the address is left untouched and the client is told there is none.
    bool relayIP(std::string& address) override
    {
        if (!haveAddress) return false;
        address = relayAddressText;
        return true;
    }
    void relayVerified(const std::string& address) override { record("remembered " + address); }
    int relayPort() const override { return port; }
    int webPort() const override { return web; }
    Data::PeerID peerID() const override { return Data::PeerID(peer); }
    std::string authToken() const override { return token; }
    // The "~" marks what went through translation: the tunnel's own errors appear as "status
    // ~Error: ...", while a text the relay sent, such as "status Come back later", is expected
    // without it.
    std::string translate(const std::string& text) const override { return "~" + text; }
    void relayActive(bool active) override { record(active ? "active" : "inactive"); }
    void relayStatus(const std::string& status) override { record("status " + status); }
    void relayIsHTTPS(bool https) override { record(https ? "https" : "http"); }
    void relayExpiry(const std::string& expiry) override { record("expiry " + expiry); }
    void relayAddress(const Poco::Net::SocketAddress& address) override
    {
        record("address " + address.toString());
    }
    // Kept apart from the events, so that a test can compare the list with the port its web server
    // saw as the peer's.
    void localPortOpened(int port) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        localPorts.push_back(port);
    }
    long connectMillis() const override { return connect; }
    long heartbeatMillis() const override { return heartbeat; }
    long silenceMillis() const override { return silence; }
    long pauseMillis() const override { return pause; }

    // Returns a copy taken under the lock, because the client's handlers may be recording on the
    // io_service's thread while the test looks.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    std::vector<int> ports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return localPorts;
    }
    // Compares whole strings, so "active" does not match a recorded "inactive".
    bool saw(const std::string& event)
    {
        const std::vector<std::string> all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

    bool haveAddress = true;
    std::string relayAddressText = "127.0.0.1";
    // Zero until startClient puts the relay's port here; it has to be set before the client is
    // built, since building it starts the connection.
    int port = 0;
    int web = 1;
    std::string peer = "north@127.0.0.1";
    std::string token = "0123456789abcdef0123456789abcdef";
    // The four times are in milliseconds. The defaults, 10 s to connect, a heartbeat each 2
    // minutes, 4 minutes of silence and a 1 s pause, are long enough to stay out of a short
    // exchange; a test about one of them shortens it before startClient.
    long connect = 10000;
    long heartbeat = 120000;
    long silence = 240000;
    long pause = 1000;
    // Guards recorded and localPorts. The plain settings above have no lock, so they are set
    // before the client starts or on the io_service's thread.
    std::mutex mutex;
    std::vector<int> localPorts;

private:
    void record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(event);
    }
    std::vector<std::string> recorded;
};

/// A frame as the fake relay sees it.
struct SeenFrame {
    Poco::Int32 operation;
    Poco::UUID channel;
    std::string command;  ///< of a control frame
    // Left empty for a frame that is not a control frame.
    Data::Message message;
    // The raw body, filled for control frames too.
    std::string body;
};

/// One relay connection, accepted over TLS, driven by the test's script on a thread of its
/// own: it reads and writes frames with the codec the client uses.
class ScriptedRelay {
public:
    // Port 0 lets the system pick a free port. The socket listens from here on, so port() is valid
    // and a device may connect before the script's thread reaches accept; the connection then
    // waits in the backlog.
    ScriptedRelay()
        : _listener(Poco::Net::SocketAddress("127.0.0.1", 0), 8,
                    new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, testPKI().good.key,
                                           testPKI().good.cert, "",
                                           Poco::Net::Context::VERIFY_NONE))
    {
    }
    // Destroying a std::thread that is still joinable ends the process, and the script uses this
    // object's members, so the destructor waits for it.
    ~ScriptedRelay() { join(); }

    int port() const { return _listener.address().port(); }

    /// Runs `script` on the relay's thread once a device connected; a later call goes on with
    /// the same connection.
    void run(std::function<void(ScriptedRelay&)> script)
    {
        // Scripts run one after another: the socket, the reader and the queued frames belong to
        // the thread of the running script and need no lock.
        join();
        _thread = std::thread([this, script] {
            try {
                // Accepts for the first script only. The accept happens on this thread because it
                // blocks until a device connects.
                if (!_accepted) {
                    _socket = Poco::Net::SecureStreamSocket(_listener.acceptConnection());
                    // A read that waits 20 seconds throws, so a script whose frame never comes
                    // ends instead of hanging the test at join().
                    _socket.setReceiveTimeout(Poco::Timespan(20, 0));
                    _accepted = true;
                }
                script(*this);
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the process. Its text is kept
                // instead, and a test checks failure() after join().
                std::lock_guard<std::mutex> lock(_mutex);
                _failure = e.what();
            }
        });
    }
    void join()
    {
        if (_thread.joinable()) _thread.join();
    }
    std::string failure()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _failure;
    }

    /// The next frame; throws when the connection ended first.
    SeenFrame next()
    {
        // One read may bring part of a frame or several frames. The loop reads until at least one
        // is complete; the surplus stays in _frames for later calls, and a partly read frame stays
        // in _reader.
        while (_frames.empty()) {
            char bytes[65536];
            const int n = _socket.receiveBytes(bytes, sizeof bytes);
            // Zero bytes means the peer ended the connection in order; throwing is what ends a
            // script that loops on next().
            if (n <= 0) throw std::runtime_error("connection ended");
            ++_reads;
            _reader.feed(reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(n),
                         [this](const tunnel_message_ptr& frame) {
                SeenFrame seen{frame->operation(), frame->channel(), "", Data::Message(), ""};
                // The bytes are copied because the handler keeps no reference to the frame, whose
                // buffer the reader then fills with the next one.
                seen.body.assign(reinterpret_cast<const char*>(frame->body()),
                                 frame->body_length());
                if (frame->operation() == tunnel_message::kControl) {
                    seen.message = TunnelControl::read(*frame);
                    seen.command = seen.message.getOperation();
                }
                _frames.push_back(seen);
            });
        }
        SeenFrame frame = _frames.front();
        _frames.erase(_frames.begin());
        return frame;
    }
    /// The next frame that is not a heartbeat.
    SeenFrame nextNonHeartbeat()
    {
        for (;;) {
            SeenFrame frame = next();
            if (frame.operation != tunnel_message::kHeartbeat) return frame;
        }
    }
    /// True when the device closed the connection (within the receive timeout), whatever it
    /// sent before.
    bool closedByDevice()
    {
        try {
            for (;;) next();
        } catch (const std::exception&) {
            return true;
        }
    }

    void send(const tunnel_message_ptr& frame)
    {
        _socket.sendBytes(frame->data(), static_cast<int>(frame->length()));
    }
    // The null channel is for commands about the tunnel itself, such as VERIFY; STARTCONNECTION
    // and REMOVECONNECTION name the channel they are about.
    void control(const Data::Message& message, const Poco::UUID& channel = Poco::UUID::null())
    {
        send(TunnelControl::frame(message, channel));
    }
    // Sends `bytes` as a single frame, so they must fit the frame's body; the copy does not check
    // their size.
    void data(const Poco::UUID& channel, const std::string& bytes)
    {
        tunnel_message_ptr frame(new tunnel_message);
        std::memcpy(frame->body(), bytes.data(), bytes.size());
        frame->set_body_length(bytes.size());
        frame->set_channel(channel);
        frame->set_operation(tunnel_message::kChannelData);
        // Encoded last, because the header carries the length, channel and operation set above.
        frame->encode_header();
        send(frame);
    }

    /// Reads heartbeat and INIT, sends VERIFY with `salt`, reads DOVERIFY; its SIGNSTRING.
    std::string challenge(const std::string& salt, SeenFrame* doVerify = nullptr)
    {
        // These two reads assume a fresh connection, so a script calls challenge() before reading
        // anything else.
        next();  // heartbeat
        next();  // INIT
        control(TunnelControl::verify(salt));
        // Skips heartbeats, since one may be sent between INIT and the answer.
        SeenFrame answer = nextNonHeartbeat();
        if (doVerify) *doVerify = answer;
        return answer.message[TunnelControl::kRow][TunnelControl::kSignString].getString();
    }

    Poco::Net::SecureStreamSocket& socket() { return _socket; }

private:
    Poco::Net::SecureServerSocket _listener;
    Poco::Net::SecureStreamSocket _socket;
    // Outlives a single script, so a later run() goes on at the exact byte of the stream where the
    // earlier one stopped.
    Core::TunnelFrameReader _reader;
    std::vector<SeenFrame> _frames;
    int _reads = 0;
    // Set and read on the script threads; run() joins the earlier thread before it starts the
    // next, which orders the two accesses.
    bool _accepted = false;
    std::thread _thread;
    std::mutex _mutex;
    std::string _failure;
};

/// The tunnel client on an io_service of the test's.
class TunnelClientTest : public ::testing::Test {
protected:
    // Generating RSA keys is slow, so the two pairs are made once for the suite. The setting gets
    // the relay's public half; the stranger's pair serves for signatures that must be refused.
    static void SetUpTestSuite()
    {
        keys = new TempDir;
        relayKey = tunnelMakeKey(*keys, "relay");
        strangerKey = tunnelMakeKey(*keys, "stranger");
    }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }
    // Runs before each test with a new environment, so events of an earlier test are not found in
    // this one.
    void SetUp() override
    {
        Orvane::Settings()->getConfigEx()->setValue(Plugin::RELAY_PUBLIC_KEY_SETTING,
                                                    relayKey.publicHex);
        environment = std::make_shared<RecordingTunnelEnvironment>();
        // The countdown is a global that outlives a client; without the reset, the 500 left by one
        // test would be read by the next.
        Core::reconnect_countdown = 0;
    }
    void TearDown() override
    {
        // The client goes before the key setting is cleared, so none of its handlers sees the
        // empty key. After a test that stopped the client itself this does nothing.
        stopClient();
        Orvane::Settings()->getConfigEx()->setValue(Plugin::RELAY_PUBLIC_KEY_SETTING, "");
    }

    /// Builds the client (it connects at once) and runs the io_service on a thread.
    void startClient(int relayPort)
    {
        environment->port = relayPort;
        // The relay's TLS certificate is not checked here; the tests establish who the relay is
        // through its signature of the SIGNSTRING.
        context.set_verify_mode(boost::asio::ssl::verify_none);
        // Built before the thread starts, so the constructor must only begin the connection: its
        // handlers run once io.run() does.
        client.reset(new tunnel_client_local(io, context, environment));
        runner = std::thread([this] {
            // Keeps run() from returning while nothing is pending. It lives in the thread's
            // function and is gone once the thread is joined, which lets the later run() in
            // stopClient finish.
            boost::asio::io_service::work keep(io);
            io.run();
        });
    }
    /// Stops the client as the relay service does: stop posted, every handler run, deleted.
    void stopClient()
    {
        // Makes a second call harmless, as when a test stops the client and TearDown follows.
        if (!client) return;
        io.post([this] { client->stop(); });
        // Makes run() return despite the work object. Handlers that have not run yet, perhaps the
        // posted stop too, remain queued.
        io.stop();
        if (runner.joinable()) runner.join();
        // A stopped io_service returns from run() at once until it is restarted.
        io.restart();
        // Runs what is left on this thread: the stop if it was still waiting, and the handlers of
        // the operations it cancels. It returns when no work remains, and only then is the client
        // deleted, so no handler is left to use it.
        io.run();
        client.reset();
        // Leaves the io_service ready for another startClient, which the table of cases needs.
        io.restart();
    }
    /// Waits (up to ten seconds) until `done` holds, asked on the io_service's thread.
    bool eventually(std::function<bool()> done)
    {
        for (int i = 0; i < 1000; ++i) {
            std::promise<bool> answer;
            // The condition runs where the client's handlers run, so it may read the client's
            // state without a lock. Capturing by reference works because get() below waits for the
            // handler; the io_service must therefore be running, or the wait has no end.
            io.post([&] { answer.set_value(done()); });
            if (answer.get_future().get()) return true;
            // 1000 rounds of 10 ms give the ten seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static TempDir* keys;
    static TunnelKey relayKey;
    static TunnelKey strangerKey;

    // The order of these members matters: they are destroyed from the last to the first, so the
    // client goes before the environment, the TLS context and the io_service it was built with.
    boost::asio::io_service io;
    boost::asio::ssl::context context{boost::asio::ssl::context::sslv23_client};
    std::shared_ptr<RecordingTunnelEnvironment> environment;
    std::unique_ptr<tunnel_client_local> client;
    std::thread runner;
};
TempDir* TunnelClientTest::keys = nullptr;
TunnelKey TunnelClientTest::relayKey;
TunnelKey TunnelClientTest::strangerKey;

// Checks the opening exchange field by field: the relay's script stores what it reads, and the
// test looks at it after join(), when the script's thread has ended.
TEST_F(TunnelClientTest, SendsAHeartbeatThenInitThenAnswersTheSaltWithTheTokensDigest)
{
    ScriptedRelay relay;
    SeenFrame heartbeat, init, doVerify;
    relay.run([&](ScriptedRelay& r) {
        heartbeat = r.next();
        init = r.next();
        // Ten characters, the shortest salt that is accepted.
        r.control(TunnelControl::verify("saltsalt10"));
        doVerify = r.nextNonHeartbeat();
    });
    startClient(relay.port());
    relay.join();
    ASSERT_EQ("", relay.failure());

    EXPECT_EQ(tunnel_message::kHeartbeat, heartbeat.operation);
    EXPECT_TRUE(heartbeat.channel.isNull());
    EXPECT_EQ("INIT", init.command);
    EXPECT_EQ("north@127.0.0.1", init.message["TUNNELCONTROL"]["PEERID"].getString());
    EXPECT_EQ("north.127.0.0.1", init.message["TUNNELCONTROL"]["HOST"].getString());
    EXPECT_EQ("DOVERIFY", doVerify.command);
    // AUTH is the SHA-1 of the token followed directly by the salt. sha1sum prints 40 hexadecimal
    // digits and then a file name, which substr cuts off.
    const std::string expected =
        runTool("sha1sum", {}, environment->token + "saltsalt10").out.substr(0, 40);
    EXPECT_EQ(expected, doVerify.message["TUNNELCONTROL"]["AUTH"].getString());
    const std::string signString = doVerify.message["TUNNELCONTROL"]["SIGNSTRING"].getString();
    // A UUID in lower case: groups of 8, 4, 4, 4 and 12 hexadecimal digits.
    EXPECT_TRUE(
        std::regex_match(signString, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
        << signString;
    EXPECT_TRUE(environment->saw("address 127.0.0.1:24465"));
}

// The heartbeat carries 25 bytes. A client that took heartbeats to be bare headers would read
// those bytes as the next header, and the VERIFY behind them would get no answer.
TEST_F(TunnelClientTest, AHeartbeatWithABodyLeavesTheStreamInStep)
{
    ScriptedRelay relay;
    SeenFrame doVerify;
    relay.run([&](ScriptedRelay& r) {
        r.next();  // heartbeat
        r.next();  // INIT
        tunnel_message_ptr heartbeat = TunnelControl::heartbeat();
        const std::string body = "a body no heartbeat needs";
        std::memcpy(heartbeat->body(), body.data(), body.size());
        heartbeat->set_body_length(body.size());
        // The header has to be encoded after the length is set, or it would not announce the body
        // that follows it.
        heartbeat->encode_header();
        r.send(heartbeat);
        r.control(TunnelControl::verify("saltsalt10"));
        doVerify = r.nextNonHeartbeat();
    });
    startClient(relay.port());
    relay.join();
    ASSERT_EQ("", relay.failure());
    EXPECT_EQ("DOVERIFY", doVerify.command);
    EXPECT_TRUE(eventually([this] { return !client->closed(); }));
}

// The system completes the TCP connection from the listening socket's backlog, though accept is
// never called. So the connect itself succeeds and the deadline has to cover the TLS handshake as
// well.
TEST_F(TunnelClientTest, ARelayThatNeverAnswersIsLeftAtTheConnectDeadline)
{
    // It takes the connection and says nothing: no TLS handshake ever comes back.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    environment->connect = 300;
    CapturedLog log("CoreRelayService");
    const auto start = std::chrono::steady_clock::now();
    startClient(silent.address().port());
    // Building the client must not wait for the relay: a constructor that connected synchronously
    // would block here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(eventually([this] { return client->closed(); }));
    EXPECT_TRUE(environment->saw("status ~Error: Unable To Connect"));
    // The client leaves a countdown of 30 after a failed connect, unlike the 0 left when an
    // established relay falls silent.
    EXPECT_EQ(30, Core::reconnect_countdown.load());
    EXPECT_FALSE(client->verified());
}

// The read that waits for the relay's next frame is cancelled by our own stop: no fault.
TEST_F(TunnelClientTest, OurOwnStopEndsTheWaitingReadWithoutAnError)
{
    ScriptedRelay relay;
    relay.run([](ScriptedRelay& r) {
        r.next();  // heartbeat
        r.next();  // INIT
    });
    startClient(relay.port());
    relay.join();
    ASSERT_EQ("", relay.failure());
    // Starts capturing after the exchange, so that the lines checked below come from the stop.
    CapturedLog log("CoreRelayService");
    stopClient();
    bool cancelled = false;
    for (const CapturedLog::Line& line : log.lines()) {
        // Poco gives graver messages lower numbers, so a priority above PRIO_WARNING is a notice
        // or something milder.
        EXPECT_GT(line.priority, Poco::Message::PRIO_WARNING) << line.text;
        cancelled |= line.text.find("handle_read_header") != std::string::npos;
    }
    // Shows that a read really was waiting and was cancelled; without this check an empty log
    // would pass the loop above.
    EXPECT_TRUE(cancelled);
}

TEST_F(TunnelClientTest, TheControlExchangeEndsAsTheRelayAnswers)
{
    // Each case: what the relay does after the device's DOVERIFY (or instead of VERIFY),
    // the events the tunnel reports, the countdown it leaves and whether it verified.
    struct Case {
        std::string name;
        std::function<void(ScriptedRelay&)> script;
        std::vector<std::string> events;  ///< expected among the reported events, in order
        std::string error;                ///< the error the tunnel logs, "" for none
        // The value expected in reconnect_countdown after the client stopped: 100 after a failure
        // that allows a retry, 500 after one that does not.
        int countdown;
        bool verified;
    };
    const std::vector<Case> cases =
        {
            {"verified",
             [](ScriptedRelay& r) {
        // The scripts capture nothing: the keys and their directory are static members of the
        // fixture, which a test body can name directly.
        const std::string signString = r.challenge("0123456789");
        // The true becomes the "https" event and the date the "expiry" event; "status " with
        // nothing after it is the status of a tunnel without an error.
        r.control(TunnelControl::verified(tunnelSign(*keys, relayKey, signString), true,
                                          std::string("2027-01-01")));
             },
             {"active", "status ", "https", "expiry 2027-01-01"},
             "",
             0,
             true},
            {"another key's signature",
             [](ScriptedRelay& r) {
        const std::string signString = r.challenge("0123456789");
        // Well formed and made over the right text, so the key is the one thing wrong with it.
        r.control(TunnelControl::verified(tunnelSign(*keys, strangerKey, signString), false));
        EXPECT_TRUE(r.closedByDevice());
             },
             {"status ~Error: Unverified Relay Server", "inactive"},
             "Unable to Verify Server Identity. Closing Connection",
             0,
             false},
                            {"a salt of nine characters",
                             [](ScriptedRelay& r) {
        // Reads heartbeat and INIT itself, since challenge() would wait for a DOVERIFY that a
        // refused salt does not bring.
        r.next();
        r.next();
        // One character short of the ten a salt needs; the other scripts use "0123456789", exactly
        // ten.
        r.control(TunnelControl::verify("123456789"));
        EXPECT_TRUE(r.closedByDevice());
                             },
                             {"status ~Error: Bad Server Params"},
                             "Invalid Salt in VERIFY",
                             0,
                             false},
        {"failed, retry soon",
         [](ScriptedRelay& r) {
        r.challenge("0123456789");
        // The true asks the device to try again. The relay's text becomes the status as it is,
        // without the "~" of a translated one.
        r.control(TunnelControl::failed("Come back later", true, std::string("never")));
        EXPECT_TRUE(r.closedByDevice());
         },
         {"status Come back later"},
         "RelayServer Failed to Accept Connection: Come back later",
         100,
         false},
        {"failed for good",
         [](ScriptedRelay& r) {
        r.challenge("0123456789");
        // The false means no retry: the relay is disabled, which the tunnel reports as "inactive"
        // before the expiry and the status.
        r.control(TunnelControl::failed("Account closed", false, std::string("2020-01-01")));
        EXPECT_TRUE(r.closedByDevice());
         },
         {"inactive", "expiry 2020-01-01", "status Account closed"},
         "Disabling Relay because of Server Error",
         500,
         false},
        {"data before verified",
         [](ScriptedRelay& r) {
        r.challenge("0123456789");
        // The exchange was correct up to here, and VERIFIED is all that is lacking, so the close
        // is due to the order of the frames.
        r.data(Util::generateUUID(), "GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(r.closedByDevice());
         },
         {},
         "DATA before Connection was Verified: Closing...",
         0,
         false},
        {"STARTCONNECTION before verified",
         [](ScriptedRelay& r) {
        r.challenge("0123456789");
        r.control(TunnelControl::startConnection(), Util::generateUUID());
        EXPECT_TRUE(r.closedByDevice());
         },
         {},
         "STARTCONNECTION before Connection was Verified: Closing...",
         0,
         false},
        {"REMOVECONNECTION before verified",
         [](ScriptedRelay& r) {
        // Sends the command in place of VERIFY, so this case closes the tunnel one step earlier
        // than the two before it.
        r.next();
        r.next();
        r.control(TunnelControl::relayRemoveConnection(), Util::generateUUID());
        EXPECT_TRUE(r.closedByDevice());
         },
         {},
         "REMOVECONNECTION before Connection was Verified: Closing...",
         0,
         false},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own environment and countdown, because SetUp runs once for the whole
        // table and the recorded events pile up.
        environment = std::make_shared<RecordingTunnelEnvironment>();
        Core::reconnect_countdown = 0;
        CapturedLog log("CoreRelayService");
        // Lives to the end of the round, so the connection of the verified case is still open when
        // the client is checked for not being closed.
        ScriptedRelay relay;
        relay.run(c.script);
        startClient(relay.port());
        relay.join();
        EXPECT_EQ("", relay.failure());
        if (c.verified) {
            EXPECT_TRUE(eventually([this] { return client->verified() && !client->closed(); }));
        } else {
            // The relay has seen the connection end, but the client may still be finishing on its
            // own thread, so its state is waited for.
            EXPECT_TRUE(eventually([this] { return client->closed(); }));
            EXPECT_FALSE(client->verified());
        }
        // The errors of the exchange; stopping adds those of the cancelled operations.
        std::vector<std::string> errors;
        for (const CapturedLog::Line& line : log.lines())
            if (line.priority == Poco::Message::PRIO_ERROR) errors.push_back(line.text);
        stopClient();
        EXPECT_EQ(c.countdown, Core::reconnect_countdown.load());
        // The events in order, among the others.
        const std::vector<std::string> events = environment->events();
        // Searches on from the last match, so unlisted events may lie between the expected ones
        // but the order must hold. Once an event is missing, `at` is the end and the later ones
        // fail too.
        auto at = events.begin();
        for (const std::string& event : c.events) {
            at = std::find(at, events.end(), event);
            EXPECT_NE(events.end(), at) << event;
        }
        EXPECT_EQ(c.verified, environment->saw("active"));
        if (c.error.empty())
            EXPECT_TRUE(errors.empty()) << errors.front();
        else
            EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), c.error)) << c.error;
        EXPECT_EQ("inactive", events.back());  // the destroyed client reports it
    }
}

/// A plain TCP server standing for the web server: accepts one connection and hands it to
/// `serve` on a thread of its own.
class TunnelWebStandIn {
public:
    explicit TunnelWebStandIn(std::function<void(Poco::Net::StreamSocket&)> serve)
        : _listener(Poco::Net::SocketAddress("127.0.0.1", 0), 8)
    {
        // Started in the constructor's body, when the members declared after _thread are
        // initialised as well; the thread writes to them.
        _thread = std::thread([this, serve] {
            try {
                Poco::Net::SocketAddress peer;
                // Waits without a limit, so join() returns only after the tunnel has connected.
                Poco::Net::StreamSocket socket = _listener.acceptConnection(peer);
                _peerPort = peer.port();
                socket.setReceiveTimeout(Poco::Timespan(20, 0));
                serve(socket);
            } catch (const std::exception& e) {
                // Needs no lock, because it is read after join(), as is _peerPort.
                _failure = e.what();
            }
        });
    }
    ~TunnelWebStandIn() { join(); }
    int port() const { return _listener.address().port(); }
    void join()
    {
        if (_thread.joinable()) _thread.join();
    }
    /// The local port the tunnel connected from; the failure of `serve`, "" for none. Read
    /// after join().
    int peerPort() const { return _peerPort; }
    const std::string& failure() const { return _failure; }

private:
    Poco::Net::ServerSocket _listener;
    std::thread _thread;
    int _peerPort = 0;
    std::string _failure;
};

// Returns what was read up to and including `end`, with any bytes that came in the same read, or
// what there was when the peer closed first. A receive timeout throws.
std::string tunnelReceiveUntil(Poco::Net::StreamSocket& socket, const std::string& end)
{
    std::string received;
    char bytes[4096];
    // Searches the whole text each time, so an `end` split between two reads is found.
    while (received.find(end) == std::string::npos) {
        const int n = socket.receiveBytes(bytes, sizeof bytes);
        if (n <= 0) break;
        received.append(bytes, static_cast<std::size_t>(n));
    }
    return received;
}

/// The relay's side of a verified session.
void tunnelVerify(ScriptedRelay& r, const TunnelKey& key, TempDir& dir)
{
    // Nothing confirms that the client has processed VERIFIED. A script may still send channel
    // commands at once, since the client meets them later in the same stream.
    const std::string signString = r.challenge("0123456789");
    r.control(TunnelControl::verified(tunnelSign(dir, key, signString), false));
}

// Follows one channel through its life: STARTCONNECTION opens a session to the web server, data
// passes each way, and the web server's close comes back to the relay as REMOVECONNECTION.
TEST_F(TunnelClientTest, AChannelCarriesBytesBothWaysAndEndsWithRemoveConnection)
{
    TunnelWebStandIn web([](Poco::Net::StreamSocket& socket) {
        const std::string request = tunnelReceiveUntil(socket, "\r\n\r\n");
        EXPECT_EQ("GET /x HTTP/1.1\r\norvane-relay: 1,0\r\n\r\n", request);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        socket.sendBytes(reply.data(), static_cast<int>(reply.size()));
        socket.shutdown();  // the web server ends the connection
    });
    environment->web = web.port();
    const Poco::UUID channel = Util::generateUUID();
    std::string relayed;
    SeenFrame removal{};
    ScriptedRelay relay;
    relay.run([&](ScriptedRelay& r) {
        tunnelVerify(r, relayKey, *keys);
        r.control(TunnelControl::startConnection(), channel);
        // Sent without waiting for the web server's connection to be up, so the client must keep
        // data that arrives before it can be written.
        r.data(channel, "GET /x HTTP/1.1\r\norvane-relay: 1,0\r\n\r\n");
        for (;;) {
            SeenFrame frame = r.nextNonHeartbeat();
            EXPECT_EQ(channel, frame.channel);
            if (frame.operation == tunnel_message::kChannelData) {
                // The reply may come in any number of frames, so the pieces are joined and
                // compared as one text.
                relayed += frame.body;
                continue;
            }
            removal = frame;
            break;
        }
    });
    CapturedLog log("CoreRelayService");
    startClient(relay.port());
    relay.join();
    web.join();
    ASSERT_EQ("", relay.failure());
    ASSERT_EQ("", web.failure());

    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", relayed);
    EXPECT_EQ("REMOVECONNECTION", removal.command);
    // The channel stands in the frame's header, checked in the script, and again as ID in the
    // message.
    EXPECT_EQ(channel.toString(), removal.message["TUNNELCONTROL"]["ID"].getString());
    // The web server heard the session's port as relayed before the first request byte.
    EXPECT_EQ(std::vector<int>{web.peerPort()}, environment->ports());
    // The end of a channel removes its session and leaves the tunnel itself open.
    EXPECT_TRUE(eventually([this] { return client->sessionCount() == 0 && !client->closed(); }));
}

TEST_F(TunnelClientTest, ChannelCommandsTheTunnelCannotServeLeaveItOpen)
{
    // A refused web server connection is answered with REMOVECONNECTION; REMOVECONNECTION
    // of an unknown channel changes nothing; a second STARTCONNECTION of an open channel is
    // logged and ignored.
    Poco::Net::ServerSocket closedPort(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The port is learned from a socket that is closed before use, so that nothing listens there
    // and the connection is refused.
    const int refused = closedPort.address().port();
    closedPort.close();
    environment->web = refused;
    const Poco::UUID refusedChannel = Util::generateUUID();
    SeenFrame answer{};
    ScriptedRelay relay;
    relay.run([&](ScriptedRelay& r) {
        tunnelVerify(r, relayKey, *keys);
        r.control(TunnelControl::startConnection(), refusedChannel);
        answer = r.nextNonHeartbeat();
        // A fresh UUID, so the client has no session for it.
        r.control(TunnelControl::relayRemoveConnection(), Util::generateUUID());
    });
    CapturedLog log("CoreRelayService");
    startClient(relay.port());
    relay.join();
    ASSERT_EQ("", relay.failure());
    EXPECT_EQ("REMOVECONNECTION", answer.command);
    EXPECT_EQ(refusedChannel, answer.channel);
    EXPECT_TRUE(eventually([this] { return client->sessionCount() == 0; }));

    // The web server keeps the one connection open until the test has looked.
    std::promise<void> received;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TunnelWebStandIn web([&](Poco::Net::StreamSocket& socket) {
        // Holds the connection open until released; if `serve` returned, the socket would close,
        // the session would end and the count of 1 below could not be relied on.
        EXPECT_EQ("!", tunnelReceiveUntil(socket, "!"));
        received.set_value();
        released.wait();
    });
    // The client is running by now, so the port is changed on the io_service's thread. It is
    // posted before the relay sends STARTCONNECTION, so the new session finds it.
    io.post([&] { environment->web = web.port(); });
    const Poco::UUID open = Util::generateUUID();
    // A second script on the same connection, already verified; it sends the start twice and then
    // data for the one channel.
    relay.run([&](ScriptedRelay& r) {
        r.control(TunnelControl::startConnection(), open);
        r.control(TunnelControl::startConnection(), open);
        r.data(open, "!");
    });
    relay.join();
    ASSERT_EQ("", relay.failure());
    // The "!" follows the second STARTCONNECTION in the stream, so its arrival shows that the
    // duplicate was handled and the first session still works.
    ASSERT_EQ(std::future_status::ready, received.get_future().wait_for(std::chrono::seconds(20)));
    // A count of 1 shows that the duplicate opened no session of its own.
    EXPECT_TRUE(eventually([this] { return client->sessionCount() == 1 && !client->closed(); }));
    // Must come before web.join(), which would otherwise wait for a thread that is waiting for
    // this.
    release.set_value();
    web.join();
    ASSERT_EQ("", web.failure());
    bool duplicate = false;
    for (const CapturedLog::Line& line : log.lines())
        duplicate = duplicate || line.text == "Duplicate STARTCONNECTION";
    EXPECT_TRUE(duplicate);
}

// The relay reads but never sends. With ticks every 2 s and 4 s of silence allowed, the ticks at
// about 2 and 4 s still send a heartbeat, and the one at about 6 s finds the limit passed and
// closes.
TEST_F(TunnelClientTest, ASilentRelayGetsTwoHeartbeatsAndIsLeftAtTheThirdTick)
{
    environment->heartbeat = 2000;
    environment->silence = 4000;
    std::vector<Poco::Int32> frames;
    ScriptedRelay relay;
    relay.run([&](ScriptedRelay& r) {
        try {
            for (;;) frames.push_back(r.next().operation);
        } catch (const std::exception&) {
        }
    });
    CapturedLog log("CoreRelayService");
    startClient(relay.port());
    relay.join();
    // The first heartbeat and the control frame, INIT, are the greeting; the other two heartbeats
    // come from the ticks.
    const std::vector<Poco::Int32> expected = {tunnel_message::kHeartbeat, tunnel_message::kControl,
                                               tunnel_message::kHeartbeat,
                                               tunnel_message::kHeartbeat};
    EXPECT_EQ(expected, frames);
    EXPECT_TRUE(eventually([this] { return client->closed(); }));
    // The trailing space belongs to the text, and saw() compares exactly.
    EXPECT_TRUE(environment->saw("status ~Error: Relay Timedout "));
    EXPECT_EQ(0, Core::reconnect_countdown.load());
}

TEST_F(TunnelClientTest, ASessionPausesWhileItsChannelHoldsFiftyOneFramesAndResumesAtForty)
{
    // The web server sends more than the relay reads: the session stops reading at 51 queued
    // frames and goes on once 40 or fewer wait; every byte arrives in order.
    environment->pause = 20;
    // More than loopback socket buffers take, so that the queue fills.
    const std::size_t total = 24 * 1024 * 1024;
    TunnelWebStandIn web([](Poco::Net::StreamSocket& socket) {
        // Waits for the relay's "go", so the flood begins on an open channel.
        tunnelReceiveUntil(socket, "go");
        std::string chunk(65536, '\0');
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
            // The pattern repeats every 251 bytes, which does not divide the chunk of 65536: the
            // second chunk starts with 65536 % 251 = 25, not 0. A lost, repeated or swapped chunk
            // therefore shows in the values.
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>((sent + i) % 251);
            socket.sendBytes(chunk.data(), static_cast<int>(chunk.size()));
        }
        socket.shutdown();
    });
    environment->web = web.port();
    const Poco::UUID channel = Util::generateUUID();
    std::promise<void> stalled;
    std::promise<void> resume;
    std::string relayed;
    ScriptedRelay relay;
    relay.run([&](ScriptedRelay& r) {
        tunnelVerify(r, relayKey, *keys);
        r.control(TunnelControl::startConnection(), channel);
        r.data(channel, "go");
        stalled.set_value();
        // Until the test resumes it the relay reads nothing, so the socket buffers fill and frames
        // collect in the client's queue.
        resume.get_future().wait();
        for (;;) {
            SeenFrame frame = r.nextNonHeartbeat();
            if (frame.operation != tunnel_message::kChannelData) break;
            relayed += frame.body;
        }
    });
    startClient(relay.port());
    stalled.get_future().wait();
    std::size_t queued = 0;
    auto queueIs = [&](std::size_t length) {
        return eventually([&] {
            // Runs on the io_service's thread, where the queue changes; `queued` is the result it
            // fills in.
            client->get_channel_queue_size(channel, queued);
            return queued == length;
        });
    };
    EXPECT_TRUE(queueIs(51));
    // Paused: nothing more is read while the relay reads nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(queueIs(51));
    resume.set_value();
    relay.join();
    web.join();
    ASSERT_EQ("", relay.failure());
    ASSERT_EQ(total, relayed.size());
    // Samples about 6100 positions rather than 25 million; the exact size was checked above, so a
    // shift in the middle shows in the samples after it.
    for (std::size_t i = 0; i < total; i += 4093)
        ASSERT_EQ(static_cast<char>(i % 251), relayed[i]) << i;
}

TEST_F(TunnelClientTest, TheStandInRelayVerifiesTheDeviceAndCarriesARequestToItsWebServer)
{
    // The stand-in relay checks AUTH against the token its identity part issued and signs
    // with its key; curl through its proxy reaches the web server behind the tunnel, the
    // request marked as relayed.
    ServicesProcess services(0, relayKey.privatePem);
    const ToolResult created =
        runTool("curl", {"-sS", "--cacert", testPKI().caFile,
                         "https://" + services.hostAndPort() +
                             "/app/domain/createid?id=north&email=north%40example.org"});
    std::smatch token;
    // An ASSERT, since without the token the device cannot answer the salt. The match refers into
    // created.out, which has to stay alive while it is used.
    ASSERT_TRUE(std::regex_search(created.out, token, std::regex("<message>([0-9a-f]+)</message>")))
        << created.out;
    environment->token = token[1];

    // The extra 17 bytes make the last piece a short one: 48 pieces of 65536 bytes and then one of
    // 17.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 7) % 253);
    std::string request;
    TunnelWebStandIn web([&](Poco::Net::StreamSocket& socket) {
        request = tunnelReceiveUntil(socket, "\r\n\r\n");
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                                 "\r\n\r\n";
        socket.sendBytes(head.data(), static_cast<int>(head.size()));
        for (std::size_t at = 0; at < size; at += 65536) {
            const int chunk = static_cast<int>(std::min<std::size_t>(65536, size - at));
            // sendBytes may take fewer bytes than offered, so the rest of the piece is offered
            // again until it is gone.
            int sent = 0;
            while (sent < chunk) sent += socket.sendBytes(payload.data() + at + sent, chunk - sent);
        }
        socket.shutdown();
    });
    environment->web = web.port();
    startClient(services.relayPort());
    // The proxy can reach the device only through a verified tunnel, so curl must not start
    // earlier.
    ASSERT_TRUE(eventually([this] { return client->verified(); }));

    TempDir out;
    // The host north.127.0.0.1 is the one the device announced in INIT, and it tells the relay
    // which tunnel to use.
    const ToolResult fetched =
        runTool("curl", {"-sS", "--max-time", "60", "-o", out.file("body"), "-x",
                         "http://127.0.0.1:" + std::to_string(services.proxyPort()),
                         "http://north.127.0.0.1/files/big"});
    EXPECT_EQ(0, fetched.exitCode) << fetched.err;
    web.join();
    // A position of 0 means the request begins with this line. curl gives a proxy the full URL,
    // and the web server must see the path alone.
    EXPECT_EQ(0u, request.find("GET /files/big HTTP/1.1\r\n")) << request;
    // The line ends on both sides make sure that this is a complete header line and not part of
    // another.
    EXPECT_NE(std::string::npos, request.find("\r\norvane-relay: 1,0\r\n")) << request;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 3 MiB texts on a mismatch.
    EXPECT_TRUE(readFile(out.file("body")) == payload);
    EXPECT_EQ(std::vector<int>{web.peerPort()}, environment->ports());
    EXPECT_TRUE(environment->saw("active"));
    EXPECT_TRUE(eventually([this] { return client->sessionCount() == 0; }));
    // The device leaves first, so the server is stopped with no tunnel open and its exit code is
    // that of an ordinary end.
    stopClient();
    EXPECT_EQ(0, services.stop());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

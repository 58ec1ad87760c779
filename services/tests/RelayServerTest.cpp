// The stand-in relay server: its TLS port and proxy port answered by real clients, and a
// device that runs the control exchange and answers a relayed request; its bounds on the
// connections it serves, in this process.

#include "directory/DirectoryPacket.h"
#include "relay/RelayCodec.h"
#include "relay/RelayServer.h"

#include "support/Eventually.h"
#include "support/RawHttp.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Orvane::Services::ChannelId;
using Orvane::Services::ControlMessage;
using Orvane::Services::RelayFrame;
using Orvane::Services::RelayFrameReader;
using Orvane::Services::RelayLimits;
using Orvane::Services::RelayServer;
using Orvane::Test::eventually;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::ServicesProcess;
using Orvane::Test::TempDir;
using Orvane::Test::ToolResult;
using Orvane::Test::writeFile;

namespace {

/// The relay key pair made with openssl as the run command makes it.
struct RelayServerKeys {
    RelayServerKeys()
    {
        EXPECT_EQ(0, runTool("openssl",
                             {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                              "-pkeyopt", "rsa_keygen_pubexp:17", "-out", privatePem})
                         .exitCode);
        EXPECT_EQ(
            0,
            runTool("openssl", {"pkey", "-in", privatePem, "-pubout", "-out", publicPem}).exitCode);
    }
    TempDir dir;
    std::string privatePem = dir.file("relay.pem");
    std::string publicPem = dir.file("relay-public.pem");
};

std::string relayServerCurl(const std::vector<std::string>& args, int* status = nullptr)
{
    std::vector<std::string> all = {"-sS", "--max-time", "20", "-w", "\n%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolResult r = runTool("curl", all);
    const std::string::size_type end = r.out.rfind('\n');
    if (status) *status = std::atoi(r.out.c_str() + end + 1);
    return r.out.substr(0, end);
}

/// A device's end of a tunnel, written with the relay's own codec.
class RelayServerDevice {
public:
    explicit RelayServerDevice(int port) : _socket(connected(port))
    {
        _socket.setReceiveTimeout(Poco::Timespan(20, 0));
        // A frame's bytes go at once, not after the answer to the one before.
        _socket.setNoDelay(true);
    }
    void send(const RelayFrame& frame)
    {
        const std::string bytes = frame.encode();
        _socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    }
    void control(const ControlMessage& message, const ChannelId& channel = ChannelId{})
    {
        RelayFrame frame;
        frame.operation = RelayFrame::CONTROL;
        frame.channel = channel;
        frame.body = message.flatten();
        send(frame);
    }
    /// The next frame that is not a heartbeat.
    RelayFrame next()
    {
        for (;;) {
            while (_frames.empty()) {
                char bytes[65536];
                const int n = _socket.receiveBytes(bytes, sizeof bytes);
                if (n <= 0) throw std::runtime_error("relay closed");
                EXPECT_TRUE(_reader.feed(bytes, static_cast<std::size_t>(n), _frames));
            }
            RelayFrame frame = _frames.front();
            _frames.erase(_frames.begin());
            if (frame.operation != RelayFrame::HEARTBEAT) return frame;
        }
    }
    /// The frames, heartbeats too, that arrive within `wait`; none when nothing does.
    std::vector<RelayFrame> within(const Poco::Timespan& wait)
    {
        std::vector<RelayFrame> frames;
        frames.swap(_frames);
        if (!frames.empty()) return frames;
        _socket.setReceiveTimeout(wait);
        try {
            char bytes[65536];
            const int n = _socket.receiveBytes(bytes, sizeof bytes);
            if (n <= 0) throw std::runtime_error("relay closed");
            if (!_reader.feed(bytes, static_cast<std::size_t>(n), frames))
                throw std::runtime_error("relay's frames unreadable");
        } catch (const Poco::TimeoutException&) {
        }
        _socket.setReceiveTimeout(Poco::Timespan(20, 0));
        return frames;
    }
    /// True when the relay sends anything within `wait`.
    bool anythingWithin(const Poco::Timespan& wait)
    {
        // A TLS 1.3 server's session tickets make the socket readable: read, do not poll.
        _socket.setReceiveTimeout(wait);
        bool heard = true;
        try {
            next();
        } catch (const Poco::TimeoutException&) {
            heard = false;
        }
        _socket.setReceiveTimeout(Poco::Timespan(20, 0));
        return heard;
    }
    ControlMessage nextControl()
    {
        const RelayFrame frame = next();
        EXPECT_EQ(RelayFrame::CONTROL, frame.operation);
        ControlMessage message;
        EXPECT_TRUE(ControlMessage::parse(frame.body, message));
        return message;
    }
    /// Heartbeat and INIT; the relay's VERIFY salt.
    std::string hello(const std::string& peer, const std::string& host)
    {
        send(RelayFrame());
        ControlMessage init;
        init.command = "INIT";
        init.texts["PEERID"] = peer;
        init.texts["HOST"] = host;
        control(init);
        const ControlMessage verify = nextControl();
        EXPECT_EQ("VERIFY", verify.command);
        return verify.text("SALT");
    }

private:
    /// A TLS connection to the relay's `port`, its handshake given as long as a frame.
    static Poco::Net::SecureStreamSocket connected(int port)
    {
        Poco::Net::StreamSocket plain;
        const Poco::Timespan wait(20, 0);
        plain.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)), wait);
        plain.setReceiveTimeout(wait);
        plain.setSendTimeout(wait);
        return Poco::Net::SecureStreamSocket::attach(
            plain, new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                          Poco::Net::Context::VERIFY_NONE));
    }

    Poco::Net::SecureStreamSocket _socket;
    RelayFrameReader _reader;
    std::vector<RelayFrame> _frames;
};

/// The token the identity service issues to a new id.
std::string relayServerRegister(const ServicesProcess& services, const std::string& id)
{
    const std::string reply =
        relayServerCurl({"--cacert", Orvane::Test::testPKI().caFile,
                         "https://" + services.hostAndPort() + "/app/domain/createid?id=" + id +
                             "&email=" + id + "%40example.org"});
    std::smatch token;
    EXPECT_TRUE(std::regex_search(reply, token, std::regex("<message>([0-9a-f]+)</message>")))
        << reply;
    return token[1];
}

std::string relayServerSha1(const std::string& text)
{
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

/// True when `hex` is the relay key's signature of `text`, as openssl checks it.
bool relayServerSigned(const RelayServerKeys& keys, const std::string& text, const std::string& hex)
{
    TempDir check;
    writeFile(check.file("text"), text);
    std::string signature;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        signature.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    writeFile(check.file("sig"), signature);
    return runTool("openssl", {"dgst", "-sha1", "-verify", keys.publicPem, "-signature",
                               check.file("sig"), check.file("text")})
               .exitCode == 0;
}

// A relay's tunnels outlive a test: a program with one is not reset for the next.
TEST(RelayServer, RefusesAReset)
{
    RelayServerKeys keys;
    ServicesProcess services(0, keys.privatePem);
    EXPECT_THROW(services.reset(), std::runtime_error);
    EXPECT_EQ(0, services.stop());
}

TEST(RelayServer, SpeaksTlsAndItsProxyPassesConnectToTheServicesOnly)
{
    RelayServerKeys keys;
    ServicesProcess services(0, keys.privatePem);
    ASSERT_GT(services.relayPort(), 0);

    const ToolResult tls =
        runTool("openssl",
                {"s_client", "-connect", "127.0.0.1:" + std::to_string(services.relayPort()),
                 "-CAfile", Orvane::Test::testPKI().caFile, "-verify_return_error", "-brief"},
                "");
    EXPECT_EQ(0, tls.exitCode) << tls.err;
    EXPECT_NE(std::string::npos, tls.err.find("Verification: OK")) << tls.err;

    const std::string proxy = "http://127.0.0.1:" + std::to_string(services.proxyPort());
    int status = 0;
    EXPECT_EQ("<relay><ip>127.0.0.1</ip></relay>",
              relayServerCurl({"--cacert", Orvane::Test::testPKI().caFile, "-x", proxy,
                               "https://" + services.hostAndPort() + "/api/relay/getrelay.php"},
                              &status));
    EXPECT_EQ(200, status);
    // CONNECT to any other port is refused; a name no device published gets 502.
    relayServerCurl({"-x", proxy, "https://127.0.0.1:1/"}, &status);
    EXPECT_NE(200, status);
    relayServerCurl({"-x", proxy, "http://nobody.127.0.0.1/"}, &status);
    EXPECT_EQ(502, status);
    EXPECT_EQ(0, services.stop());
}

TEST(RelayServer, ADeviceProvesItsTokenAndServesRequestsForItsHostName)
{
    RelayServerKeys keys;
    ServicesProcess services(0, keys.privatePem);
    const std::string token = relayServerRegister(services, "north");
    ASSERT_FALSE(token.empty());

    {
        // A wrong AUTH gets FAILED.
        RelayServerDevice device(services.relayPort());
        const std::string salt = device.hello("north@127.0.0.1", "north.127.0.0.1");
        EXPECT_GE(salt.size(), 10u);
        ControlMessage answer;
        answer.command = "DOVERIFY";
        answer.texts["AUTH"] = relayServerSha1("not the token" + salt);
        answer.texts["SIGNSTRING"] = "6f1c4d0e-8d6e-4c1e-9f3a-2b1c0d9e8f7a";
        device.control(answer);
        const ControlMessage failed = device.nextControl();
        EXPECT_EQ("FAILED", failed.command);
        EXPECT_TRUE(failed.flags.at("RETRY"));
    }

    RelayServerDevice device(services.relayPort());
    const std::string salt = device.hello("north@127.0.0.1", "North.127.0.0.1");
    ControlMessage answer;
    answer.command = "DOVERIFY";
    answer.texts["AUTH"] = relayServerSha1(token + salt);
    answer.texts["SIGNSTRING"] = "6f1c4d0e-8d6e-4c1e-9f3a-2b1c0d9e8f7a";
    device.control(answer);
    const ControlMessage verified = device.nextControl();
    ASSERT_EQ("VERIFIED", verified.command);
    EXPECT_FALSE(verified.flags.at("USESSL"));
    // The signature is the relay key's, of the SIGNSTRING.
    EXPECT_TRUE(relayServerSigned(keys, answer.texts["SIGNSTRING"], verified.text("SIGNATURE")));

    // A request through the proxy for the device's name becomes a channel.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(services.proxyPort());
    int status = 0;
    std::future<std::string> body = std::async(std::launch::async, [&] {
        return relayServerCurl({"-x", proxy, "http://north.127.0.0.1/hello"}, &status);
    });
    const RelayFrame start = device.next();
    ControlMessage startMessage;
    ASSERT_TRUE(ControlMessage::parse(start.body, startMessage));
    EXPECT_EQ("STARTCONNECTION", startMessage.command);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const RelayFrame data = device.next();
        ASSERT_EQ(RelayFrame::DATA, data.operation);
        EXPECT_EQ(start.channel, data.channel);
        head += data.body;
    }
    EXPECT_EQ(0u, head.find("GET /hello HTTP/1.1\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("\r\norvane-relay: 1,0\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("\r\nConnection: close\r\n")) << head;
    RelayFrame reply;
    reply.operation = RelayFrame::DATA;
    reply.channel = start.channel;
    reply.body = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    device.send(reply);
    ControlMessage removal;
    removal.command = "REMOVECONNECTION";
    removal.texts["ID"] = Orvane::Services::channelText(start.channel);
    device.control(removal, start.channel);
    EXPECT_EQ("hello", body.get());
    EXPECT_EQ(200, status);

    // "unmarked" in the script: the next request reaches the device without the marking, not
    // even the client's own.
    services.scriptRelay("unmarked\n");
    std::future<std::string> unmarked = std::async(std::launch::async, [&] {
        return relayServerCurl(
            {"-x", proxy, "-H", "orvane-relay: 1,0", "http://north.127.0.0.1/again"}, &status);
    });
    // The first channel's REMOVECONNECTION may come first.
    RelayFrame again;
    for (ControlMessage control; control.command != "STARTCONNECTION";) {
        again = device.next();
        ASSERT_TRUE(ControlMessage::parse(again.body, control));
    }
    std::string againHead;
    while (againHead.find("\r\n\r\n") == std::string::npos) {
        const RelayFrame data = device.next();
        ASSERT_EQ(RelayFrame::DATA, data.operation);
        againHead += data.body;
    }
    EXPECT_EQ(0u, againHead.find("GET /again HTTP/1.1\r\n")) << againHead;
    EXPECT_EQ(std::string::npos, againHead.find("orvane-relay")) << againHead;
    reply.channel = again.channel;
    device.send(reply);
    device.control(removal, again.channel);
    EXPECT_EQ("hello", unmarked.get());
    EXPECT_EQ(0, services.stop());
}

/// Registers `peer` with the stand-in's directory as the lookup service does, with `httpPort`
/// and `https` for its web server; the reply's status (-1: none).
int relayServerUpdate(const ServicesProcess& services, const std::string& peer,
                      const std::string& token, int httpPort, bool https)
{
    using namespace Orvane::Services;
    Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    PacketWriter out(kDirUpdate);
    out.text(peer)
        .address(socket.address())
        .i64(packetTimeNow())
        .u8(0)
        .address(Poco::Net::SocketAddress())
        .u8(https ? 1 : 0)
        .u32(static_cast<std::uint32_t>(httpPort))
        .u8(1)
        .signature(token);
    const std::vector<unsigned char> bytes = out.bytes();
    socket.sendTo(
        bytes.data(), static_cast<int>(bytes.size()),
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(services.port())));
    if (!socket.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) return -1;
    unsigned char reply[2048];
    Poco::Net::SocketAddress from;
    return socket.receiveFrom(reply, sizeof reply, from) > 5 ? reply[5] : -1;
}

/// A web server on 127.0.0.1 that answers each request "direct" and keeps the heads.
class RelayServerWeb {
public:
    RelayServerWeb() : _thread([this] { serve(); }) {}
    ~RelayServerWeb()
    {
        _stop = true;
        _thread.join();
    }
    int port() const { return _socket.address().port(); }
    std::vector<std::string> heads()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _heads;
    }

private:
    void serve()
    {
        while (!_stop) {
            try {
                if (!_socket.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ))
                    continue;
                Poco::Net::StreamSocket client = _socket.acceptConnection();
                client.setReceiveTimeout(Poco::Timespan(10, 0));
                std::string head;
                char buffer[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const int n = client.receiveBytes(buffer, sizeof buffer);
                    if (n <= 0) break;
                    head.append(buffer, static_cast<std::size_t>(n));
                }
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _heads.push_back(head);
                }
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndirect";
                client.sendBytes(reply.data(), static_cast<int>(reply.size()));
                client.shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }

    Poco::Net::ServerSocket _socket{Poco::Net::SocketAddress("127.0.0.1", 0)};
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<std::string> _heads;
    std::thread _thread;
};

TEST(RelayServer, ItsProxySendsANameWithoutATunnelToTheWebServerTheDirectoryRegistered)
{
    RelayServerKeys keys;
    ServicesProcess services(0, keys.privatePem);
    RelayServerWeb web;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(services.proxyPort());
    int status = 0;
    relayServerCurl({"-x", proxy, "http://south.127.0.0.1/hello"}, &status);
    EXPECT_EQ(502, status);

    ASSERT_EQ(1, relayServerUpdate(services, "south@127.0.0.1",
                                   relayServerRegister(services, "south"), web.port(), false));
    ASSERT_EQ(1, relayServerUpdate(services, "east@127.0.0.1",
                                   relayServerRegister(services, "east"), web.port(), true));
    // The name's computer is found whatever the case; a marking the client sends is dropped.
    EXPECT_EQ("direct", relayServerCurl({"-x", proxy, "-H", "orvane-relay: 1,0",
                                         "http://South.127.0.0.1/hello?x=1"},
                                        &status));
    EXPECT_EQ(200, status);
    const std::vector<std::string> heads = web.heads();
    ASSERT_EQ(1u, heads.size());
    EXPECT_EQ(0u, heads[0].find("GET /hello?x=1 HTTP/1.1\r\n")) << heads[0];
    EXPECT_EQ(std::string::npos, heads[0].find("orvane-relay")) << heads[0];
    EXPECT_NE(std::string::npos, heads[0].find("\r\nConnection: close\r\n")) << heads[0];

    // Names of no registered computer, of another domain, or of one serving HTTPS only.
    for (const char* url : {"http://nobody.127.0.0.1/", "http://south.example.org/",
                            "http://south/", "http://east.127.0.0.1/"}) {
        SCOPED_TRACE(url);
        relayServerCurl({"-x", proxy, url}, &status);
        EXPECT_EQ(502, status);
    }
    EXPECT_EQ(1u, web.heads().size());
    EXPECT_EQ(0, services.stop());
}

TEST(RelayServer, ScriptedFaultsChangeWhatADeviceIsAnswered)
{
    RelayServerKeys keys;
    ServicesProcess services(0, keys.privatePem);
    const std::string token = relayServerRegister(services, "north");
    const std::string signString = "0b5c2c1e-3f7a-4d8e-9a6b-1c2d3e4f5a6b";
    // The device's answer to the exchange after INIT: the control message it ends with.
    const auto exchange = [&](const std::string& script) {
        services.scriptRelay(script);
        RelayServerDevice device(services.relayPort());
        device.send(RelayFrame());
        ControlMessage init;
        init.command = "INIT";
        init.texts["PEERID"] = "north@127.0.0.1";
        init.texts["HOST"] = "north.127.0.0.1";
        device.control(init);
        ControlMessage first = device.nextControl();
        if (first.command != "VERIFY") return first;
        ControlMessage answer;
        answer.command = "DOVERIFY";
        answer.texts["AUTH"] = relayServerSha1(token + first.text("SALT"));
        answer.texts["SIGNSTRING"] = signString;
        device.control(answer);
        ControlMessage last = device.nextControl();
        last.texts["SALT"] = first.text("SALT");
        return last;
    };

    ControlMessage m = exchange("salt 123456789\nusessl\nexpiry 2027-01-01\n");
    EXPECT_EQ("VERIFIED", m.command);
    EXPECT_EQ("123456789", m.text("SALT"));
    EXPECT_TRUE(m.flags.at("USESSL"));
    EXPECT_EQ("2027-01-01", m.text("EXPIRY"));
    EXPECT_TRUE(relayServerSigned(keys, signString, m.text("SIGNATURE")));

    m = exchange("badsignature\n");
    EXPECT_EQ("VERIFIED", m.command);
    EXPECT_FALSE(relayServerSigned(keys, signString, m.text("SIGNATURE")));

    m = exchange("fail 0 Account closed\nexpiry 2020-01-01\n");
    EXPECT_EQ("FAILED", m.command);
    EXPECT_EQ("Account closed", m.text("MESSAGE"));
    EXPECT_FALSE(m.flags.at("RETRY"));
    EXPECT_EQ("2020-01-01", m.text("EXPIRY"));

    m = exchange("fail 1 Busy\n");
    EXPECT_EQ("FAILED", m.command);
    EXPECT_TRUE(m.flags.at("RETRY"));
    EXPECT_EQ(0u, m.texts.count("EXPIRY"));

    // Silent: no answer at all, not even to heartbeats.
    services.scriptRelay("silent\n");
    RelayServerDevice device(services.relayPort());
    device.send(RelayFrame());
    ControlMessage init;
    init.command = "INIT";
    init.texts["PEERID"] = "north@127.0.0.1";
    init.texts["HOST"] = "north.127.0.0.1";
    device.control(init);
    device.send(RelayFrame());
    EXPECT_FALSE(device.anythingWithin(Poco::Timespan(1, 0)));
    EXPECT_EQ(0, services.stop());
}

/// The relay server in this process (so that the test sees its threads), with the token
/// "0123456789abcdef" issued to "north" and to "south".
class RelayServerHere {
public:
    explicit RelayServerHere(const RelayLimits& limits = RelayLimits())
        : relay(
              new Poco::Net::Context(
                  Poco::Net::Context::TLS_SERVER_USE, Orvane::Test::testPKI().good.key,
                  Orvane::Test::testPKI().good.cert, "", Poco::Net::Context::VERIFY_NONE),
              "127.0.0.1", 0, 0, keys.privatePem, data.path(),
              [](const std::string& id) {
        return id == "north" || id == "south" ? std::string("0123456789abcdef") : std::string();
              },
              limits)
    {
    }
    /// The port published for `host` in "relay/devices.txt" (0: none).
    int devicePort(const std::string& host) const
    {
        std::istringstream lines(readFile(data.file("relay/devices.txt")));
        int port = 0;
        std::string name;
        for (int number = 0; lines >> name >> number;)
            if (name == host) port = number;
        return port;
    }

    RelayServerKeys keys;
    TempDir data;
    RelayServer relay;
};

/// A device verified as "<user>.127.0.0.1" whose own thread answers each relayed request
/// "hello" and removes its channel, unless it holds its answers; it sends heartbeats when
/// asked and counts the relay's. All its traffic is on its thread.
class RelayServerWebDevice {
public:
    explicit RelayServerWebDevice(int relayPort, const std::string& user = "north")
        : _device(relayPort)
    {
        const std::string salt = _device.hello(user + "@127.0.0.1", user + ".127.0.0.1");
        ControlMessage answer;
        answer.command = "DOVERIFY";
        answer.texts["AUTH"] = relayServerSha1("0123456789abcdef" + salt);
        answer.texts["SIGNSTRING"] = "6f1c4d0e-8d6e-4c1e-9f3a-2b1c0d9e8f7a";
        _device.control(answer);
        if (_device.nextControl().command != "VERIFIED")
            throw std::runtime_error("the relay did not verify the device");
        _thread = std::thread([this] { serve(); });
    }
    ~RelayServerWebDevice()
    {
        _stop = true;
        _thread.join();
    }
    RelayServerWebDevice(const RelayServerWebDevice&) = delete;
    RelayServerWebDevice& operator=(const RelayServerWebDevice&) = delete;

    /// While held, requests are taken in but not answered; released, each is answered.
    void hold(bool held)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _held = held;
    }
    /// Relayed request heads taken in so far.
    int requests()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }
    /// Sends a heartbeat.
    void beat()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_beats;
    }
    /// The relay's heartbeats so far.
    int heartbeats()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _heartbeats;
    }

private:
    void serve()
    {
        while (!_stop) {
            std::vector<ChannelId> answers;
            int beats = 0;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                std::swap(beats, _beats);
                if (!_held) answers.swap(_complete);
            }
            std::vector<RelayFrame> frames;
            try {
                for (; beats > 0; --beats) _device.send(RelayFrame());
                for (const ChannelId& channel : answers) {
                    RelayFrame reply;
                    reply.operation = RelayFrame::DATA;
                    reply.channel = channel;
                    reply.body = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
                    _device.send(reply);
                    ControlMessage removal;
                    removal.command = "REMOVECONNECTION";
                    removal.texts["ID"] = Orvane::Services::channelText(channel);
                    _device.control(removal, channel);
                }
                frames = _device.within(Poco::Timespan(0, 20000));
            } catch (const std::exception&) {
                return;
            }
            std::lock_guard<std::mutex> lock(_mutex);
            for (const RelayFrame& frame : frames) {
                if (frame.operation == RelayFrame::HEARTBEAT) ++_heartbeats;
                if (frame.operation != RelayFrame::DATA) continue;
                std::string& head = _heads[frame.channel];
                head += frame.body;
                if (head.find("\r\n\r\n") == std::string::npos) continue;
                _heads.erase(frame.channel);
                _complete.push_back(frame.channel);
                ++_requests;
            }
        }
    }

    RelayServerDevice _device;
    std::mutex _mutex;  // guards what follows
    bool _held = false;
    int _beats = 0;
    int _heartbeats = 0;
    int _requests = 0;
    std::map<ChannelId, std::string> _heads;
    std::vector<ChannelId> _complete;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

/// A connection to the relay's `port` from this process.
Poco::Net::StreamSocket relayServerConnect(int port)
{
    return Poco::Net::StreamSocket(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
}

/// What the relay answers on `port` to `request`; an empty request sends nothing and ends
/// the sending side.
std::string relayServerAsk(int port, const std::string& request)
{
    Poco::Net::StreamSocket socket = relayServerConnect(port);
    if (request.empty())
        socket.shutdownSend();
    else
        Orvane::Test::sendAll(socket, request);
    return Orvane::Test::readAll(socket, 20000);
}

const char* const kRelayedRequest =
    "GET http://north.127.0.0.1/hello HTTP/1.1\r\nHost: north.127.0.0.1\r\n\r\n";

/// The threads of this process.
std::size_t relayServerThreads()
{
    std::vector<std::string> tasks;
    Poco::File("/proc/self/task").list(tasks);
    return tasks.size();
}

/// The memory mappings of this process: each thread's stack is one until it is joined.
std::size_t relayServerMappings()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);) ++count;
    return count;
}

// Every kind of outside connection, one after another, leaves no thread or stack behind once
// it ended: relayed through the proxy and through the device's own port, a name no tunnel
// serves, a connection that sends no head.
TEST(RelayServer, OutsideConnectionsLeaveNoThreadBehindOnceTheyEnd)
{
    RelayServerHere here;
    RelayServerWebDevice device(here.relay.relayPort());
    ASSERT_TRUE(eventually([&] { return here.devicePort("north.127.0.0.1") > 0; }));
    const int proxy = here.relay.proxyPort();
    const int own = here.devicePort("north.127.0.0.1");
    const auto round = [&] {
        EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(proxy, kRelayedRequest)));
        EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(own, "GET /hello HTTP/1.1\r\n\r\n")));
        EXPECT_EQ(502, Orvane::Test::statusOf(
                           relayServerAsk(proxy, "GET http://nobody.127.0.0.1/ HTTP/1.1\r\n\r\n")));
        EXPECT_EQ(400, Orvane::Test::statusOf(relayServerAsk(proxy, "")));
    };
    // The pools' threads come as they are first needed.
    for (int i = 0; i < 20; ++i) round();
    const std::size_t threads = relayServerThreads();
    const std::size_t mappings = relayServerMappings();
    const int rounds = 400;
    for (int i = 0; i < rounds && !testing::Test::HasFailure(); ++i) round();
    EXPECT_EQ(2 * (rounds + 20), device.requests());
    // A thread kept to the end would keep its stack: four mappings a round.
    EXPECT_LE(relayServerThreads(), threads + 2);
    EXPECT_LT(relayServerMappings(), mappings + 100);
}

// Outside connections beyond the bound wait or are refused at once, the relay's threads stay
// within it, and its tunnel goes on: the requests it relayed before the crowd are answered
// during it, and each connection that waited is served after them. The threads end once idle.
TEST(RelayServer, OutsideConnectionsBeyondItsBoundWaitOrAreRefusedWhileItsTunnelServes)
{
    RelayLimits limits;
    limits.outside = 4;
    limits.waitingOutside = 4;
    limits.idleSeconds = 1;
    RelayServerHere here(limits);
    RelayServerWebDevice device(here.relay.relayPort());
    const int proxy = here.relay.proxyPort();
    const std::size_t threads = relayServerThreads();

    // Four relayed requests whose answers the device holds: every thread is taken.
    device.hold(true);
    std::vector<Poco::Net::StreamSocket> relayed;
    for (int i = 1; i <= limits.outside; ++i) {
        relayed.push_back(relayServerConnect(proxy));
        Orvane::Test::sendAll(relayed.back(), kRelayedRequest);
        ASSERT_TRUE(eventually([&] { return device.requests() == i; }));
    }

    // A crowd that sends nothing yet: the first four wait, the others are answered 503 at
    // once (taken in the order they came).
    std::vector<Poco::Net::StreamSocket> crowd;
    for (int i = 0; i < 36; ++i) crowd.push_back(relayServerConnect(proxy));
    std::vector<bool> refused(crowd.size());
    const auto refusals = [&] {
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            if (refused[i] || !crowd[i].poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
                continue;
            refused[i] = true;
            EXPECT_EQ(503, Orvane::Test::statusOf(Orvane::Test::readAll(crowd[i], 20000)));
        }
        return std::count(refused.begin(), refused.end(), true);
    };
    ASSERT_TRUE(eventually([&] { return refusals() >= 32; }));
    std::vector<bool> expected(crowd.size(), true);
    std::fill(expected.begin(), expected.begin() + limits.waitingOutside, false);
    EXPECT_EQ(expected, refused);
    EXPECT_LE(relayServerThreads(), threads + limits.outside);

    // The tunnel answers its heartbeats, and the requests relayed before are answered.
    device.beat();
    EXPECT_TRUE(eventually([&] { return device.heartbeats() >= 1; }));
    device.hold(false);
    for (Poco::Net::StreamSocket& socket : relayed)
        EXPECT_EQ(200, Orvane::Test::statusOf(Orvane::Test::readAll(socket, 20000)));
    // Those that waited are served in turn, and so is the next.
    for (int i = 0; i < limits.waitingOutside; ++i) {
        Orvane::Test::sendAll(crowd[i], kRelayedRequest);
        EXPECT_EQ(200, Orvane::Test::statusOf(Orvane::Test::readAll(crowd[i], 20000))) << i;
    }
    EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(proxy, kRelayedRequest)));
    EXPECT_LE(relayServerThreads(), threads + limits.outside);
    // Once all is quiet, the threads the crowd took end.
    EXPECT_TRUE(eventually([&] { return relayServerThreads() <= threads; }));
}

// Devices' connections beyond the tunnels' bound are closed at once while the tunnels
// served go on; once the crowd leaves, another device gets its tunnel.
TEST(RelayServer, DevicesBeyondItsTunnelBoundAreClosedWhileItsTunnelsServe)
{
    RelayLimits limits;
    limits.tunnels = 2;
    limits.waitingTunnels = 1;
    RelayServerHere here(limits);
    RelayServerWebDevice device(here.relay.relayPort());

    // Connections that never begin TLS: one is served (its handshake awaited), one waits,
    // the others are closed.
    std::vector<Poco::Net::StreamSocket> crowd;
    for (int i = 0; i < 6; ++i) crowd.push_back(relayServerConnect(here.relay.relayPort()));
    const auto closed = [&] {
        int count = 0;
        for (Poco::Net::StreamSocket& socket : crowd) {
            char byte = 0;
            count += socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ) &&
                     socket.receiveBytes(&byte, 1) == 0;
        }
        return count;
    };
    EXPECT_TRUE(eventually([&] { return closed() >= 6 - 1 - 1; }));
    EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(here.relay.proxyPort(), kRelayedRequest)));

    for (Poco::Net::StreamSocket& socket : crowd) socket.close();
    std::unique_ptr<RelayServerWebDevice> south;
    EXPECT_TRUE(eventually([&] {
        try {
            south.reset(new RelayServerWebDevice(here.relay.relayPort(), "south"));
        } catch (const std::exception&) {
        }
        return south != nullptr;
    }));
    EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(
                       here.relay.proxyPort(),
                       "GET http://south.127.0.0.1/ HTTP/1.1\r\nHost: south.127.0.0.1\r\n\r\n")));
}

// Devices that connect one after another, each as soon as the one before has gone, are each
// served while a long tunnel holds the other of the two threads: the thread the one before gave
// up serves the next, however soon it comes.
TEST(RelayServer, DevicesConnectingOneAfterAnotherBesideALongTunnelAreEachServed)
{
    RelayLimits limits;
    limits.tunnels = 2;
    limits.waitingTunnels = 1;
    RelayServerHere here(limits);
    RelayServerWebDevice device(here.relay.relayPort());
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // Verified, then gone.
        ASSERT_NO_THROW(RelayServerWebDevice(here.relay.relayPort(), "south"));
    }
    EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(here.relay.proxyPort(), kRelayedRequest)));
}

// Devices that finish TLS and never prove a token, however they keep their tunnels talking
// (heartbeats, or an INIT they never answer), hold the tunnels' threads only until their time
// to verify has passed: then a real device gets its tunnel, and the one served meanwhile
// serves throughout.
TEST(RelayServer, DevicesThatNeverProveATokenGiveTheirTunnelsBack)
{
    RelayLimits limits;
    limits.tunnels = 3;
    limits.waitingTunnels = 2;
    limits.verifySeconds = 1;
    RelayServerHere here(limits);
    RelayServerWebDevice device(here.relay.relayPort());
    const int proxy = here.relay.proxyPort();

    RelayServerDevice beating(here.relay.relayPort());
    beating.send(RelayFrame());
    RelayServerDevice asking(here.relay.relayPort());
    asking.hello("mallory@127.0.0.1", "south.127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<RelayServerWebDevice> south;
    while (!south && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        beating.send(RelayFrame());
        EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(proxy, kRelayedRequest)));
        try {
            south.reset(new RelayServerWebDevice(here.relay.relayPort(), "south"));
        } catch (const std::exception&) {
        }
    }
    ASSERT_TRUE(south != nullptr);
    EXPECT_EQ(200,
              Orvane::Test::statusOf(relayServerAsk(
                  proxy, "GET http://south.127.0.0.1/ HTTP/1.1\r\nHost: south.127.0.0.1\r\n\r\n")));
    // Both were let go: their connections end (a read times out only on one still open).
    for (RelayServerDevice* stalled : {&beating, &asking}) {
        bool closed = false;
        try {
            for (;;) stalled->next();
        } catch (const Poco::TimeoutException&) {
        } catch (const std::exception&) {
            closed = true;
        }
        EXPECT_TRUE(closed);
    }
}

// An outside client that paces its request head, a byte at a time, holds its thread only
// until the time for a head has passed; a request that waited meanwhile is then answered.
TEST(RelayServer, AnOutsideClientPacingItsHeadHoldsItsThreadOnlyForTheTimeOfAHead)
{
    RelayLimits limits;
    limits.outside = 1;
    limits.waitingOutside = 4;
    limits.headSeconds = 1;
    RelayServerHere here(limits);
    RelayServerWebDevice device(here.relay.relayPort());
    const int proxy = here.relay.proxyPort();

    Poco::Net::StreamSocket paced = relayServerConnect(proxy);
    std::atomic<bool> stop{false};
    std::thread pacer([&] {
        const std::string head = kRelayedRequest;
        for (std::size_t i = 0; i + 4 < head.size() && !stop; ++i) {
            try {
                paced.sendBytes(&head[i], 1);
            } catch (const Poco::Exception&) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(200, Orvane::Test::statusOf(relayServerAsk(proxy, kRelayedRequest)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    stop = true;
    pacer.join();
}

}  // namespace

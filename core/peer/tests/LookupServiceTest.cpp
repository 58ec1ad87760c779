// The lookup service on the process's dispatcher with the real event notifier, statistics
// service and sync proxy: its heartbeat and online state against a directory the test plays
// on a UDP socket, its datagram dispatch and counters, and its exchanges with the stand-in
// directory of orvane-services, spoofed replies included. Ticks are posted; time is driven.

#include "CoreLookupProtocol.h"
#include "CoreLookupService.h"
#include "CoreNetworkService.h"
#include "DirectoryLookupProtocol.h"
#include "LookupOpcode.h"
#include "NetworkTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierService.h"
#include "orvane/dispatch/StatsService.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/util/Checksum.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"
#include "support/XmlLint.h"

#include <Poco/Net/DatagramSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace Orvane;
using Core::CoreLookupService;
using Core::DirectoryLookupProtocol;
using Poco::Net::SocketAddress;
using Orvane::Test::RecordingService;

namespace {

/// The facts the lookup service reads, as the test sets them, and a clock the test drives.
class LookupFacts : public Core::LookupEnvironment {
public:
    std::atomic<Poco::Timestamp::TimeVal> clock{Poco::Timestamp().epochMicroseconds()};
    std::atomic<int> udp{0};
    std::atomic<bool> enabled{true};
    std::atomic<bool> loggedIn{true};
    std::atomic<bool> adaptive{false};
    std::atomic<bool> severalPeers{false};
    std::atomic<bool> peerOnline{false};
    std::atomic<int> shutdownRequests{0};
    std::atomic<int> privateRefreshes{0};

    void setToken(const std::string& token)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token = token;
    }
    void advance(int seconds) { clock += static_cast<Poco::Timestamp::TimeVal>(seconds) * 1000000; }

    Poco::Timestamp now() const override { return Poco::Timestamp(clock.load()); }
    int udpPort() const override { return udp; }
    int httpPort() const override { return 10001; }
    bool isHTTPS() const override { return false; }
    bool relayEnable() const override { return false; }
    SocketAddress relayAddress() const override { return SocketAddress(); }
    bool networkEnable() const override { return enabled; }
    bool isProfileLoggedIn() const override { return loggedIn; }
    std::string getConfigValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return section == "LOOKUP" && key == "AUTHTOKEN" ? m_token : defaultValue;
    }
    std::string getCachedPrivateIP() const override { return "127.0.0.1"; }
    void updateCachedPrivateIP() override { ++privateRefreshes; }
    void updateCachedPublicIP(const std::string&) override {}
    bool isIPBlocked(const Poco::Net::IPAddress&) const override { return false; }
    bool isPeerBlocked(const Data::PeerID&) const override { return false; }
    bool getPeerOnline(const Data::PeerID&) const override { return peerOnline; }
    bool hasGroupOfSeveralPeers() const override { return severalPeers; }
    bool adaptiveHeartbeatSetting() const override { return adaptive; }
    void requestApplicationShutdown() override { ++shutdownRequests; }

private:
    mutable std::mutex m_mutex;
    std::string m_token;
};

const char* const kWatchedLookupEvents[] = {"NETWORK ONLINE", "NETWORK OFFLINE",
                                            "PEER_LOOKUP_ONLINE", "PEER_LOOKUP_OFFLINE"};

/// A datagram as the directory received it.
struct Received {
    int opcode = -1;
    Data::RawDataPtr packet;
    SocketAddress from;
};

/// The datagrams waiting on `socket` now (the lookup thread sends before it takes the next
/// item, so after a round trip on its queue everything it sent is here).
std::vector<Received> drain(Poco::Net::DatagramSocket& socket)
{
    std::vector<Received> all;
    while (socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
        char buffer[2048];
        Received r;
        const int size = socket.receiveFrom(buffer, sizeof buffer, r.from);
        r.packet.reset(new Data::RawData(reinterpret_cast<const unsigned char*>(buffer),
                                         static_cast<Poco::UInt64>(size), true));
        r.opcode = size > 4 ? static_cast<unsigned char>(buffer[4]) : -1;
        all.push_back(r);
    }
    return all;
}

/// A datagram holding exactly `bytes`.
Data::RawDataPtr lookupDatagram(const std::string& bytes)
{
    return Data::RawDataPtr(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), true));
}

std::size_t countOpcode(const std::vector<Received>& all, int opcode)
{
    std::size_t n = 0;
    for (const Received& r : all)
        if (r.opcode == opcode) ++n;
    return n;
}

/// The lookup service of a network service on the process's dispatcher, beside the real
/// event notifier, sync proxy and statistics service, with a watcher subscribed to the
/// lookup events. The own PeerID names `domain` as its directory: by default a UDP socket
/// the test answers from.
class LookupRig {
public:
    explicit LookupRig(const std::string& token = "north-token", int udpPort = 0,
                       bool adaptive = false)
        : facts(std::make_shared<LookupFacts>()),
          network(std::make_shared<Orvane::Test::TableProfile>(),
                  std::make_shared<Orvane::Test::FakeEnvironment>()),
          lookup(network.lookupService())
    {
        facts->udp = udpPort;
        facts->setToken(token);
        notifier.startup(Orvane::Dispatcher());
        proxy.startup(Orvane::Dispatcher());
        stats.startup(Orvane::Dispatcher());
        watcher.attach(Orvane::Dispatcher());
        for (const char* event : kWatchedLookupEvents)
            Orvane::Dispatcher()->postMessage(
                Util::MessageUtil::createNewEventNotifierSubscribeMessage(watcher.name(), event));
        facts->adaptive = adaptive;
        lookup.setEnvironment(facts);
        network.init("");
        network.startup(Orvane::Dispatcher());
        // The thread binds its socket before it takes its first item.
        lookup.runOnLookupThread([] {});
    }
    ~LookupRig()
    {
        network.shutdown();
        watcher.detach(Orvane::Dispatcher());
        stats.shutdown();
        proxy.shutdown();
        notifier.shutdown();
    }
    LookupRig(const LookupRig&) = delete;
    LookupRig& operator=(const LookupRig&) = delete;

    std::string directoryDomain() const
    {
        return "127.0.0.1:" + std::to_string(directory.address().port());
    }
    Data::PeerID own() const { return Data::PeerID("north~home@" + directoryDomain()); }

    /// Raises a system event through the notifier and waits until the lookup service has
    /// taken it.
    void raise(const std::string& event, const Data::PeerID& peer = Data::PeerID())
    {
        Data::MessagePtr signal = Util::MessageUtil::createNewEventMessage(event);
        signal->setAuthKey(Util::MessageUtil::internalKey());
        if (peer.isValid()) {
            signal->getVariantTable().addRow("PROFILE");
            (*signal)["PROFILE"]["PEERID"] = peer.toString();
        }
        Orvane::Dispatcher()->postMessage(signal);
        settle();
    }
    void login(const Data::PeerID& peer) { raise("BOOT_PROFILE_LOGIN_EVENT", peer); }
    void login() { login(own()); }

    /// `n` ticks, each a second after the one before, handed to the service as the
    /// dispatcher hands them; returns when they have been handled.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            lookup.runOnLookupThread([this] { facts->advance(1); });
            Data::MessagePtr timer(new Data::Message("TimerService", "lookupservice", "TIMER"));
            lookup.onMessage(nullptr, timer);
        }
        lookup.runOnLookupThread([] {});
    }

    /// Returns once the lookup thread has handled what was queued before (also the ticks
    /// still at the dispatcher: one round through the dispatcher first).
    void settle()
    {
        // The notifier posts what it signals while it handles the signal: two rounds.
        for (int round = 0; round < 2; ++round) {
            const std::size_t before = watcher.received().size();
            Orvane::Dispatcher()->postMessage(
                Data::MessagePtr(new Data::Message("", watcher.name(), "MARK")));
            watcher.waitCount(before + 1);
        }
        lookup.runOnLookupThread([] {});
    }

    /// Answers an update with status 1 and `address`, from the directory socket.
    void answerUpdate(const SocketAddress& address)
    {
        reply(DirectoryLookupProtocol::createUpdateResp(1, address));
    }
    void reply(const Data::RawDataPtr& packet, Poco::Net::DatagramSocket* from = nullptr)
    {
        Poco::Net::DatagramSocket& socket = from ? *from : directory;
        const std::uint64_t before = lookup.datagramsRead();
        socket.sendTo(packet->getRawData(), static_cast<int>(packet->getTotalBytes()),
                      SocketAddress("127.0.0.1", lookup.boundPort()));
        // One turn of the loop reads one datagram once the kernel has delivered it (on a
        // loaded machine that can take longer than a few turns); two more turns finish what
        // its handling queued.
        const auto end = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
        lookup.runOnLookupThread([] {});
        while (lookup.datagramsRead() == before && std::chrono::steady_clock::now() < end)
            lookup.runOnLookupThread([] {});
        for (int i = 0; i < 2; ++i) lookup.runOnLookupThread([] {});
    }

    /// The lookup events the watcher has seen, in order ("NETWORK ONLINE", ...).
    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        for (const RecordingService::Received& r : watcher.received())
            if (r.message->getOperation() == "BOOT_EVENT_NOTIFICATION")
                names.push_back(Core::PeerCrypto::rowText(*r.message, "EVENT", "EVENT_NAME"));
        return names;
    }
    /// The events once at least `count` have arrived: the notifier forwards each signal on a
    /// thread of its own, so one round through the dispatcher does not always bring them all.
    std::vector<std::string> eventsOnce(std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
        while (events().size() < count && std::chrono::steady_clock::now() < end) settle();
        return events();
    }
    std::size_t eventCount(const std::string& name) const
    {
        std::size_t n = 0;
        for (const std::string& e : events())
            if (e == name) ++n;
        return n;
    }

    /// A value of the lookup thread.
    template <typename T>
    T read(const std::function<T()>& get)
    {
        T value{};
        lookup.runOnLookupThread([&] { value = get(); });
        return value;
    }

    /// The counters of the group "Lookup" as the statistics service answers "getxmlbygroup".
    std::string counters()
    {
        lookup.runOnLookupThread([this] { lookup.publishStatistics(); });
        Data::MessagePtr request = Orvane::Test::message("bootstatsservice", "getxmlbygroup");
        Util::MessageUtil::addHTTPRequest(request, "statgroup=Lookup", "GET",
                                          "/stats?statgroup=Lookup");
        request->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                          Data::AuthKey::AUTH_ROLE_OWNER,
                                          Data::AuthKey::AUTH_LOCATION_LOCAL));
        System::SyncProxyTokenPtr token = proxy.SyncProxyMessage(request);
        std::vector<Data::MessagePtr> replies = Orvane::Test::collectReplies(*token);
        if (replies.size() != 1) return "";
        return std::string(reinterpret_cast<const char*>(replies[0]->getRawData()),
                           replies[0]->getRawDataLen());
    }
    std::string counter(const std::string& xml, const std::string& name)
    {
        return Orvane::Test::xmlText(xml, "/varianttable/row[@name='Lookup']/rowentry[name='" +
                                              name + "']/value");
    }

    static void waitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::shared_ptr<LookupFacts> facts;
    System::EventNotifierService notifier;
    System::SyncProxyService proxy;
    System::StatsService stats;
    RecordingService watcher{"LookupEventWatcher"};
    Poco::Net::DatagramSocket directory{SocketAddress("127.0.0.1", 0), false};
    Core::CoreNetworkService network;
    CoreLookupService& lookup;
};

}  // namespace

TEST(LookupService, LogInSendsTwoUpdatesOrOneAttemptWithoutAToken)
{
    struct Case {
        std::string token;
        std::size_t updates;
        const char* heartbeats;
    };
    for (const Case& c : {Case{"north-token", 2, "2"}, Case{"", 0, "1"}}) {
        SCOPED_TRACE("token \"" + c.token + "\"");
        LookupRig rig(c.token);
        rig.login();
        const std::vector<Received> sent = drain(rig.directory);
        EXPECT_EQ(c.updates, sent.size());
        EXPECT_EQ(c.updates, countOpcode(sent, Core::LKUP_UPDATE));
        for (const Received& r : sent) {
            Data::PeerID sender;
            SocketAddress privateAddress, relayAddress;
            Poco::UInt8 relay = 9, https = 9, flag = 0;
            Poco::UInt32 port = 0;
            Poco::Int64 time = 0;
            std::string digest, signature;
            ASSERT_TRUE(DirectoryLookupProtocol::readUpdate(r.packet, sender, privateAddress, time,
                                                            relay, relayAddress, https, port, flag,
                                                            digest, signature));
            EXPECT_EQ(rig.own(), sender);
            EXPECT_EQ(10001u, port);
            EXPECT_EQ(SocketAddress("127.0.0.1", rig.lookup.boundPort()), r.from);
        }
        EXPECT_EQ(c.heartbeats, rig.counter(rig.counters(), "Lookup HeartBeats"));
    }
}

TEST(LookupService, HeartbeatRepeatsAfterSilenceAndGoesOfflineOnce)
{
    LookupRig rig;
    rig.login();
    ASSERT_EQ(2u, drain(rig.directory).size());
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    EXPECT_EQ((std::vector<std::string>{"NETWORK ONLINE"}), rig.eventsOnce(1));

    // Every 480 ticks one update while the directory answers.
    rig.tick(479);
    EXPECT_TRUE(drain(rig.directory).empty());
    rig.tick();
    EXPECT_EQ(1u, countOpcode(drain(rig.directory), Core::LKUP_UPDATE));
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));

    // Silence: at the heartbeat that finds the last answer 960 s old, three updates.
    rig.tick(480);
    EXPECT_EQ(1u, drain(rig.directory).size());
    rig.tick(480);
    EXPECT_EQ(3u, countOpcode(drain(rig.directory), Core::LKUP_UPDATE));

    // 4800 s without an answer: offline, once.
    rig.tick(4800 - 960 - 1);
    rig.settle();
    EXPECT_EQ(0u, rig.eventCount("NETWORK OFFLINE"));
    rig.tick();
    rig.tick(480);
    rig.eventsOnce(2);
    EXPECT_EQ(1u, rig.eventCount("NETWORK OFFLINE"));
    EXPECT_FALSE(rig.read<bool>([&] { return rig.lookup.isOnline(); }));

    // The next answer brings it back.
    drain(rig.directory);
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    EXPECT_EQ((std::vector<std::string>{"NETWORK ONLINE", "NETWORK OFFLINE", "NETWORK ONLINE"}),
              rig.eventsOnce(3));
}

TEST(LookupService, AddressChangesCountOnlyWhileOnline)
{
    Orvane::Test::CapturedLog log("Lookup");
    LookupRig rig;
    rig.login();
    // The first answer brings the computer online: never a change, whatever it says.
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    EXPECT_FALSE(Orvane::Test::logged(log, "Public IP has Changed"));
    EXPECT_EQ(0, rig.facts->privateRefreshes.load());
    // A change of the port alone counts.
    rig.answerUpdate(SocketAddress("127.0.0.1:5001"));
    EXPECT_TRUE(Orvane::Test::logged(log,
                                     "Public IP has Changed from: 127.0.0.1:5000 to 127.0.0.1:5001 "
                                     "Using Keepalive Counter: 480 Adaptive: false"));
    EXPECT_EQ(1, rig.facts->privateRefreshes.load());
    EXPECT_EQ("127.0.0.1:5001",
              rig.read<std::string>([&] { return rig.lookup.publicAddress().toString(); }));
}

TEST(LookupService, AdaptiveHeartbeatShortensWithEachAddressChange)
{
    struct Case {
        const char* name;
        bool setting;
        bool severalPeers;
        std::vector<int> multiples;  // after each change
    };
    const Case cases[] = {
        {"setting on", true, false, {450, 420}},
        {"a group of two peers", false, true, {450, 420}},
        {"neither", false, false, {480, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupRig rig("north-token", 0, c.setting);
        rig.facts->severalPeers = c.severalPeers;
        rig.login();
        rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.multiples.size(); ++i) {
            rig.answerUpdate(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(5001 + i)));
            seen.push_back(rig.read<int>([&] { return rig.lookup.heartbeatMultiple(); }));
        }
        EXPECT_EQ(c.multiples, seen);
    }
}

TEST(LookupService, AdaptiveHeartbeatStopsAtSixty)
{
    LookupRig rig("north-token", 0, true);
    rig.login();
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    std::vector<int> seen;
    for (int i = 1; i <= 16; ++i) {
        rig.answerUpdate(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(5000 + i)));
        seen.push_back(rig.read<int>([&] { return rig.lookup.heartbeatMultiple(); }));
    }
    EXPECT_EQ(90, seen[12]);
    EXPECT_EQ(60, seen[13]);
    EXPECT_EQ(60, seen[15]);
}

TEST(LookupService, LogOutForgetsTheIdAndDisableKeepsIt)
{
    struct Case {
        const char* event;
        bool online;
        bool idKept;
    };
    for (const Case& c : {Case{"BOOT_PROFILE_LOGOUT_EVENT", true, false},
                          Case{"BOOT_NETWORK_DISABLE_EVENT", true, true},
                          Case{"BOOT_PROFILE_LOGOUT_EVENT", false, false}}) {
        SCOPED_TRACE(std::string(c.event) + (c.online ? " online" : " offline"));
        LookupRig rig;
        rig.login();
        if (c.online) rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
        Orvane::Test::FakePeer south("south~home@127.0.0.1");
        Orvane::Test::connectFakePeer(rig.network, south);
        drain(rig.directory);
        rig.raise(c.event);
        rig.settle();
        // Every connection ends ("DISCONNECTALL" behind the event's own hand-off): the peer
        // hears "disconnect" once.
        rig.network.runOnNetworkThread([] {});
        bool connected = true;
        rig.network.runOnNetworkThread([&] { connected = !rig.network.connections().empty(); });
        EXPECT_FALSE(connected);
        EXPECT_TRUE(south.waitRequests(1));
        Orvane::Test::waitUntil([&] { return !rig.network.postingTo(south.id); });
        EXPECT_EQ(1u, south.requests().size());
        const std::vector<Received> sent = drain(rig.directory);
        ASSERT_EQ(1u, sent.size());
        Data::PeerID sender;
        Poco::Int64 time = 0;
        std::string digest, signature;
        ASSERT_TRUE(DirectoryLookupProtocol::readEndUpdate(sent[0].packet, sender, time, digest,
                                                           signature));
        EXPECT_EQ(rig.own(), sender);
        if (c.online) rig.eventsOnce(2);
        EXPECT_EQ(c.online ? 1u : 0u, rig.eventCount("NETWORK OFFLINE"));
        EXPECT_EQ(c.idKept ? rig.own().toString() : std::string("@"),
                  rig.read<std::string>([&] { return rig.lookup.ownPeerID().toString(); }));
        EXPECT_FALSE(rig.read<bool>([&] { return rig.lookup.networkEnabled(); }));
        // No heartbeat goes out while networking is off.
        rig.tick(480);
        EXPECT_TRUE(drain(rig.directory).empty());
    }
}

TEST(LookupService, ReceivedDatagramsAreCountedByKind)
{
    Orvane::Test::CapturedLog lookupLog("Lookup");
    Orvane::Test::CapturedLog serviceLog("CoreLookupService");
    LookupRig rig;
    Poco::Net::DatagramSocket stranger(SocketAddress("127.0.0.1", 0), false);
    auto frame = [](unsigned char opcode) {
        return lookupDatagram(std::string("\xED\xFE\xED\xFE", 4) + std::string(1, char(opcode)));
    };
    rig.reply(lookupDatagram("\xED\xFE\xED"), &stranger);
    rig.reply(lookupDatagram(std::string("\xEE\xFE\xED\xFE\x02", 5)), &stranger);
    rig.reply(frame(12), &stranger);
    rig.reply(frame(7), &stranger);
    rig.reply(frame(8), &stranger);
    rig.reply(DirectoryLookupProtocol::createSetAuthToken("forged-token"), &stranger);

    const std::string xml = rig.counters();
    EXPECT_EQ("16",
              Orvane::Test::xmlText(xml, "count(/varianttable/row[@name='Lookup']/rowentry)"));
    struct Expected {
        const char* name;
        const char* value;
    };
    for (const Expected& e :
         {Expected{"Msg Bad Data", "2"}, Expected{"TotalMessages", "4"},
          Expected{"Unknown Operation", "1"}, Expected{"DOPING", "1"}, Expected{"PING", "1"},
          Expected{"SETAUTHTOKEN", "1"}, Expected{"UPDATERESP", "0"},
          Expected{"Message Exipiry - Returned", "0"}})
        EXPECT_EQ(e.value, rig.counter(xml, e.name)) << e.name;
    EXPECT_TRUE(Orvane::Test::logged(serviceLog, "Unknown Operation"));
    EXPECT_TRUE(Orvane::Test::logged(lookupLog, "Invalid SetAuthToken Message"));
    EXPECT_TRUE(Orvane::Test::logged(lookupLog, "Bad EYE Catcher from Data"));
    // Nothing the stranger sent was taken as an answer or changed the token.
    EXPECT_TRUE(rig.events().empty());
}

// Anyone can send to the port: datagrams too short for a frame are counted, and never written
// to the log above trace level, however many come.
TEST(LookupService, DatagramsTooShortForAFrameAreCountedWithoutAnErrorLine)
{
    Orvane::Test::CapturedLog lookupLog("Lookup");
    LookupRig rig;
    Poco::Net::DatagramSocket stranger(SocketAddress("127.0.0.1", 0), false);
    const std::string shortOnes[] = {std::string("\x01", 1), std::string("\xED\xFE\xED", 3),
                                     std::string("\xED\xFE\xED\xFE", 4)};
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i)
        for (const std::string& bytes : shortOnes) rig.reply(lookupDatagram(bytes), &stranger);

    const std::string xml = rig.counters();
    EXPECT_EQ(std::to_string(rounds * 3), rig.counter(xml, "Msg Bad Data"));
    EXPECT_EQ("0", rig.counter(xml, "TotalMessages"));
    std::size_t traced = 0;
    for (const Orvane::Test::CapturedLog::Line& line : lookupLog.lines()) {
        EXPECT_GE(line.priority, Poco::Message::PRIO_INFORMATION) << line.text;
        if (line.text == "Bad Read from Data") ++traced;
    }
    EXPECT_EQ(static_cast<std::size_t>(rounds * 3), traced);
}

// With no directory known there is nothing to send to: after a log-in that found none (here: a
// profile without a peer id), or once the log-out has forgotten it and networking goes off.
// Nothing is sent then, and no error is written for it.
TEST(LookupService, WithNoDirectoryKnownNothingIsSentAndNoErrorWritten)
{
    struct Case {
        const char* name;
        bool directoryKnown;
        std::vector<const char*> events;
        std::size_t sent;     // datagrams the directory receives after the log-in's
        std::size_t dropped;  // sends that found no directory, the log-in's included
    };
    const Case cases[] = {
        {"a log-in that found no directory, then a log-out",
         false,
         {"BOOT_PROFILE_LOGOUT_EVENT"},
         0,
         3},
        {"a log-out, then networking off",
         true,
         {"BOOT_PROFILE_LOGOUT_EVENT", "BOOT_NETWORK_DISABLE_EVENT"},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orvane::Test::CapturedLog lookupLog("Lookup");
        LookupRig rig;
        rig.login(c.directoryKnown ? rig.own() : Data::PeerID());
        drain(rig.directory);
        for (const char* event : c.events) rig.raise(event);
        rig.settle();
        EXPECT_EQ(c.sent, drain(rig.directory).size());
        std::size_t dropped = 0;
        for (const Orvane::Test::CapturedLog::Line& line : lookupLog.lines()) {
            if (line.text != "Empty To Address in Send RawPacket. Dropping Packet!") continue;
            ++dropped;
            EXPECT_EQ(Poco::Message::PRIO_TRACE, line.priority);
        }
        EXPECT_EQ(c.dropped, dropped);
    }
}

TEST(LookupService, AnUDPPortInUseAsksTheApplicationToShutDown)
{
    Orvane::Test::CapturedLog log("Lookup");
    Poco::Net::DatagramSocket holder(SocketAddress("0.0.0.0", 0), false);
    LookupRig rig("north-token", holder.address().port());
    EXPECT_EQ(1, rig.facts->shutdownRequests.load());
    EXPECT_EQ(0, rig.lookup.boundPort());
    EXPECT_TRUE(
        Orvane::Test::logged(log, "Unhandled Exception opening UDP Port. Is Port in Use? "));
}

TEST(LookupService, UpdateRepliesCountOnlyFromTheDirectoryAsked)
{
    Orvane::Test::CapturedLog log("Lookup");
    LookupRig rig;
    rig.login();
    Poco::Net::DatagramSocket spoofer(SocketAddress("127.0.0.1", 0), false);
    rig.reply(DirectoryLookupProtocol::createUpdateResp(1, SocketAddress("203.0.113.6:9")),
              &spoofer);
    rig.settle();
    EXPECT_TRUE(rig.events().empty());
    EXPECT_TRUE(Orvane::Test::logged(log, "Dropping lookup reply from unexpected address " +
                                              spoofer.address().toString()));
    EXPECT_EQ("0.0.0.0:0",
              rig.read<std::string>([&] { return rig.lookup.publicAddress().toString(); }));
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    EXPECT_EQ((std::vector<std::string>{"NETWORK ONLINE"}), rig.eventsOnce(1));
}

/// The rig against the stand-in directory of orvane-services, with accounts "north" (this
/// computer) and "south".
class StandInLookupTest : public ::testing::Test {
protected:
    StandInLookupTest()
    {
        northToken = createAccount("north");
        southToken = createAccount("south");
        rig.reset(new LookupRig(northToken));
    }

    std::string createAccount(const std::string& id)
    {
        const Orvane::Test::ToolResult r = Orvane::Test::runTool(
            "curl", {"-sS", "--cacert", Orvane::Test::testPKI().caFile,
                     "https://127.0.0.1:" + std::to_string(services.port()) +
                         "/app/domain/createid?id=" + id + "&email=" + id + "%40example.org"});
        return Orvane::Test::xmlText(r.out, "/commands/command/message");
    }
    Data::PeerID peer(const std::string& user) const
    {
        return Data::PeerID(user + "@" + services.hostAndPort());
    }
    std::string expectedAnswer(const std::string& seed) const
    {
        return Util::getSHA1Hash(Util::getSHA1Hash(southToken) + seed);
    }
    /// The verification the lookup thread holds for south.
    std::pair<std::string, std::string> stored()
    {
        return rig->read<std::pair<std::string, std::string>>([&] {
            const Core::PeerVerificationInfo* info = rig->lookup.verificationOf(peer("south"));
            return info ? std::make_pair(info->getSeed(), info->getAnswer())
                        : std::make_pair(std::string(), std::string());
        });
    }
    /// Waits until the stand-in's reply to the last request has been handled.
    void waitReply(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
        while (!done() && std::chrono::steady_clock::now() < end) {
            rig->lookup.runOnLookupThread([] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Orvane::Test::ServicesProcess& services = Orvane::Test::SharedServices::fresh();
    std::string northToken, southToken;
    std::unique_ptr<LookupRig> rig;
};

TEST_F(StandInLookupTest, LogInRegistersAndGoesOnline)
{
    rig->login(peer("north"));
    waitReply([&] { return rig->eventCount("NETWORK ONLINE") == 1; });
    rig->settle();
    EXPECT_EQ((std::vector<std::string>{"NETWORK ONLINE"}), rig->events());
    // The stand-in reports the address it saw: the lookup socket's.
    EXPECT_EQ(rig->lookup.boundPort(),
              rig->read<int>([&] { return rig->lookup.publicAddress().port(); }));
}

TEST_F(StandInLookupTest, VerificationComesOnlyFromTheDirectoryAsked)
{
    Orvane::Test::CapturedLog log("Lookup");
    rig->login(peer("north"));
    Poco::Net::DatagramSocket spoofer(SocketAddress("127.0.0.1", 0), false);
    // A forged answer before anything was asked.
    rig->reply(DirectoryLookupProtocol::createPeerVerifyResp(peer("south"), peer("north"), 1,
                                                             "forged-seed", "forged-answer"),
               &spoofer);
    EXPECT_EQ(0u, rig->read<std::size_t>([&] { return rig->lookup.verificationEntries(); }));

    // The directory's answer leaving from another port is not taken either.
    services.scriptDirectory("otherport PEERVERIFY\n");
    rig->network.lookupService().onVerifyPeerMessage(peer("south"));
    waitReply([&] {
        return Orvane::Test::countLogged(log, "Dropping lookup reply from unexpected address") >= 2;
    });
    EXPECT_EQ(0u, rig->read<std::size_t>([&] { return rig->lookup.verificationEntries(); }));

    // Asked again: the directory's own answer is stored, and a forged one after it from
    // another port changes nothing.
    services.scriptDirectory("");
    rig->network.lookupService().onVerifyPeerMessage(peer("south"));
    waitReply([&] { return !stored().first.empty(); });
    const auto first = stored();
    EXPECT_EQ(expectedAnswer(first.first), first.second);
    rig->reply(DirectoryLookupProtocol::createPeerVerifyResp(peer("south"), peer("north"), 1,
                                                             "forged-seed", "forged-answer"),
               &spoofer);
    EXPECT_EQ(first, stored());
    EXPECT_EQ(3u, Orvane::Test::countLogged(log, "Dropping lookup reply from unexpected address"));
}

TEST_F(StandInLookupTest, AVerificationForAnotherRequesterIsRefused)
{
    Orvane::Test::CapturedLog log("Lookup");
    rig->login(peer("north"));
    services.scriptDirectory("requester west@" + services.hostAndPort() + "\n");
    rig->network.lookupService().onVerifyPeerMessage(peer("south"));
    waitReply(
        [&] { return Orvane::Test::logged(log, "Invalid from PeerID in peerVerifyResp data"); });
    EXPECT_TRUE(Orvane::Test::logged(log, "Invalid from PeerID in peerVerifyResp data"));
    EXPECT_EQ(0u, rig->read<std::size_t>([&] { return rig->lookup.verificationEntries(); }));
}

TEST(LookupService, RepliesNobodyAskedForAreDropped)
{
    Orvane::Test::CapturedLog log("Lookup");
    LookupRig rig;
    rig.login();
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    const Data::PeerID south("south@" + rig.directoryDomain());
    const Data::PeerID own = rig.own();
    Poco::Net::DatagramSocket spoofer(SocketAddress("127.0.0.1", 0), false);
    const Data::RawDataPtr replies[] = {
        DirectoryLookupProtocol::createLookupResp(1, south, SocketAddress("127.0.0.1:7")),
        DirectoryLookupProtocol::createLookupManyResp({Core::PeerLookupStatus{south, 0}}),
        DirectoryLookupProtocol::createFwdPingResp(0, south, SocketAddress(), SocketAddress(), 0,
                                                   SocketAddress(), 0, 0),
        DirectoryLookupProtocol::createPeerVerifyResp(south, own, 1, "seed", "answer"),
    };
    for (const Data::RawDataPtr& reply : replies) rig.reply(reply, &spoofer);
    // Asked, but the answer comes from elsewhere.
    rig.lookup.runOnLookupThread([&] { rig.lookup.sendfwdping(south, own); });
    rig.reply(replies[2], &spoofer);
    rig.settle();
    EXPECT_EQ(5u, Orvane::Test::countLogged(log, "Dropping lookup reply from unexpected address " +
                                                     spoofer.address().toString()));
    EXPECT_EQ((std::vector<std::string>{"NETWORK ONLINE"}), rig.events());
    EXPECT_EQ(0u, rig.read<std::size_t>([&] { return rig.lookup.verificationEntries(); }));
}

TEST(LookupService, ForwardPingAnswersFromTheDirectoryAskedAnnounceThePeer)
{
    Orvane::Test::CapturedLog log("Lookup");
    LookupRig rig;
    rig.login();
    rig.answerUpdate(SocketAddress("127.0.0.1:5000"));
    const Data::PeerID south("south@" + rig.directoryDomain());
    drain(rig.directory);

    rig.lookup.runOnLookupThread([&] { rig.lookup.sendfwdping(south, rig.own()); });
    const std::vector<Received> sent = drain(rig.directory);
    ASSERT_EQ(1u, sent.size());
    Data::PeerID target, sender;
    SocketAddress privateAddress;
    ASSERT_TRUE(
        DirectoryLookupProtocol::readFwdPing(sent[0].packet, target, sender, privateAddress));
    EXPECT_EQ(south, target);
    EXPECT_EQ(rig.own(), sender);

    // Online, behind another public address: announced with USE_PUBLIC 1.
    rig.reply(DirectoryLookupProtocol::createFwdPingResp(1, south, SocketAddress("192.0.2.7:4000"),
                                                         SocketAddress("10.0.0.7:4000"), 0,
                                                         SocketAddress(), 0, 10002));
    // Then offline.
    rig.reply(DirectoryLookupProtocol::createFwdPingResp(0, south, SocketAddress(), SocketAddress(),
                                                         0, SocketAddress(), 0, 0));
    EXPECT_EQ(
        (std::vector<std::string>{"NETWORK ONLINE", "PEER_LOOKUP_ONLINE", "PEER_LOOKUP_OFFLINE"}),
        rig.eventsOnce(3));
    std::vector<std::string> usePublic;
    for (const RecordingService::Received& r : rig.watcher.received())
        if (Core::PeerCrypto::rowText(*r.message, "Network", "PeerID") == south.toString()) {
            const Data::VariantField* field =
                r.message->getVariantTable().getVariantRow("Network").find("USE_PUBLIC");
            usePublic.push_back(field ? std::to_string(field->getInt()) : "");
        }
    EXPECT_EQ((std::vector<std::string>{"1", ""}), usePublic);
    EXPECT_TRUE(Orvane::Test::logged(log, "LKUP_FWDPINGRESP " + south.toString() +
                                              " not online, nothing to do"));
}

// The network settings: web access, networking switch, speed limit, UPnP and relay choices,
// IP allow and deny records, the cached addresses and the AppEx records.

#include "PeerProtocolSupport.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/util/Sleeper.h"
#include "support/XmlLint.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace Orvane;
using namespace Orvane::Test;
using Data::IPData;
using Poco::Net::IPAddress;

namespace {

IPData record(const std::string& start, const std::string& end, unsigned int allowDeny)
{
    const IPAddress first(start);
    const IPAddress last = end.empty() ? IPAddress(first.family()) : IPAddress(end);
    return IPData(first.family() == IPAddress::IPv4 ? "IPV4" : "IPV6", first, last, allowDeny);
}

/// Installs an interface listing for the test's lifetime.
class Interfaces {
public:
    // The installed lambda holds this and reads address and failing at the time of each listing,
    // so a test can change either one midway. The object must stay in place while the lambda is
    // installed.
    Interfaces()
    {
        Platform::NetworkInterfaces::setSource([this] {
            if (failing) throw Poco::IOException("no listing");
            return std::vector<Platform::InterfaceAddress>{{"eth0", IPAddress(address)}};
        });
    }
    // Replaces the lambda before the members it reads are gone; otherwise a later listing would go
    // through a dangling pointer.
    ~Interfaces() { Platform::NetworkInterfaces::setSource(Platform::NetworkInterfaces::Source()); }
    std::string address = "192.168.1.5";
    bool failing = false;
};

class NetworkManagerTest : public LoggedInAlice {
protected:
    // The log-in and init() may already have sent messages to the two services. Emptying the
    // recorders here lets each test compare complete lists of just its own messages.
    void SetUp() override
    {
        LoggedInAlice::SetUp();
        net().init();
        upnp.messages();
        relay.messages();
    }

    Data::NetworkManager& net() { return owner->network; }
    std::string stored(const std::string& section, const std::string& name)
    {
        return db().getConfigValue(section, name, "<none>");
    }
    /// The value of a "configex.xml" entry as xmllint reads the file.
    std::string configEx(const std::string& name)
    {
        // Reads the file on disk and not the settings in memory, so a value shows up here only
        // after it has been saved.
        return xmlText(readFile(root.path() + "/configex.xml"),
                       "/variantrow/rowentry[name='" + name + "']/value");
    }
    /// The operations that reached the recorder since the last call.
    static std::vector<std::string> operations(Recorder& recorder)
    {
        std::vector<std::string> ops;
        for (const Data::MessagePtr& m : recorder.messages()) {
            // Checked for each message on the way, so every test that lists operations also proves
            // that the messages carry the internal authority.
            EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_INTERNAL, m->getAuthKey().authSource());
            ops.push_back(m->getOperation());
        }
        return ops;
    }
    // Returns the names of the events since the last call and empties the recorder, so a second
    // call in a row gives an empty list. Tests also call it just to discard events they expect.
    std::vector<std::string> eventNames()
    {
        std::vector<std::string> names;
        for (const Data::MessagePtr& m : events.messages()) {
            names.push_back((*m)["EventNotifierService"]["EventName"].getString());
        }
        return names;
    }

    Recorder upnp{"UPnPService"};
    Recorder relay{"corerelayservice"};
};

// The level is kept as a number in memory but written as one of three words, so some detail is
// lost in the file: 5 reads back as 5 at first, is stored as "local", and comes back as
// HTTP_ACCESS_LOCAL after a restart.
TEST_F(NetworkManagerTest, TheWebAccessLevelIsStoredAsItsText)
{
    struct Case {
        int level;
        const char* text;
        Defs::HTTPAccessLevel afterRestart;
    };
    const Case cases[] = {
        {10, "all", Defs::HTTP_ACCESS_ALL},
        {0, "none", Defs::HTTP_ACCESS_NONE},
        {1, "local", Defs::HTTP_ACCESS_LOCAL},
        {5, "local", Defs::HTTP_ACCESS_LOCAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        net().HTTPAccess(static_cast<Defs::HTTPAccessLevel>(c.level));
        EXPECT_EQ(c.level, static_cast<int>(net().HTTPAccess()));
        EXPECT_EQ(c.text, configEx("WebAccess"));
        Orvane::Settings()->getConfigEx()->init(root.path(), -1, -1);  // a restart reads the file
        // A fresh manager has no level in memory, so its answer has to come from the file that was
        // just read again.
        Data::NetworkManager restarted;
        restarted.init();
        EXPECT_EQ(c.afterRestart, restarted.HTTPAccess());
    }
}

TEST_F(NetworkManagerTest, SwitchingNetworkingStoresAndAnnouncesOnlyAChange)
{
    // Gives the address lookup made by the switch a fixed answer, independent of the machine that
    // runs the test.
    Interfaces interfaces;
    EXPECT_TRUE(net().networkEnable());
    ASSERT_TRUE(Orvane::Settings()->getConfigEx()->save());
    // A marker set in memory but not saved. Any write of the file would carry it along, so its
    // absence afterwards shows that switching on what is already on saves nothing.
    Orvane::Settings()->getConfigEx()->setValue("Marker", std::string("unsaved"));
    net().networkEnable(true);
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ("", configEx("Marker"));  // the file was not written

    net().networkEnable(false);
    EXPECT_FALSE(net().networkEnable());
    EXPECT_EQ(std::vector<std::string>{"BOOT_NETWORK_DISABLE_EVENT"}, eventNames());
    EXPECT_EQ("0", configEx("NetworkAccess"));
    EXPECT_EQ("192.168.1.5", net().getCachedPrivateIP());  // looked up by the switch
    net().networkEnable(true);
    EXPECT_EQ(std::vector<std::string>{"BOOT_NETWORK_ENABLE_EVENT"}, eventNames());
    EXPECT_EQ("1", configEx("NetworkAccess"));
}

// The limit lives in the logged-in profile's database, and the getter parses the stored text on
// each call. The setter also tells the network service the new limit, in one message.
TEST_F(NetworkManagerTest, TheSpeedLimitIsStoredAsDigitsAndALineFeed)
{
    net().networkSpeedLimit(250);
    EXPECT_EQ("250\n", stored("NETWORK", "NetworkSpeedLimit"));
    EXPECT_EQ(250u, net().networkSpeedLimit());
    EXPECT_EQ(250, Util::ProfileAccess::current()->networkSpeedLimit());
    const std::vector<Data::MessagePtr> told = network.messages();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ("NETWORKLIMIT", told[0]->getOperation());
    EXPECT_EQ(250u, (*told[0])["Network"]["NetworkLimit"].getUInt32());

    struct Case {
        const char* storedText;
        unsigned int limit;
    };
    // Parsing takes the leading digits and ignores the rest: "75 kB" gives 75, and text without
    // leading digits gives 0. A number too large for 32 bits is held at the maximum, 4294967295,
    // instead of wrapping round.
    for (const Case& c :
         {Case{"75 kB", 75}, Case{"x", 0}, Case{"", 0}, Case{"99999999999", 4294967295u}}) {
        // Written straight to the database, past the setter, so the expected limit can appear only
        // if the getter does not answer from a remembered value.
        db().setConfigValue("NETWORK", "NetworkSpeedLimit", c.storedText);
        EXPECT_EQ(c.limit, net().networkSpeedLimit()) << c.storedText;
    }

    owner->profiles.logoutProfile();
    // Discards what the log-out may have sent, so the empty list below speaks for the setter
    // alone.
    network.messages();
    EXPECT_EQ(0u, net().networkSpeedLimit());
    net().networkSpeedLimit(100);
    EXPECT_TRUE(network.messages().empty());
    std::string message;
    ASSERT_TRUE(owner->profiles.loginProfile("alice", kAliceKey, root.path(), false, message));
    // The last text the loop stored is still there after the new log-in, so the limit of 100 set
    // while logged out was dropped, neither written then nor kept for later.
    EXPECT_EQ("99999999999", stored("NETWORK", "NetworkSpeedLimit"));
}

// The first reading after a log-in remembers the stored choice and writes "0" in its place; the
// service's next report writes the remembered choice back. The stored text is thus "0" between the
// reading and the report, while UPnPEnable() goes on answering true from memory.
TEST_F(NetworkManagerTest, AStoredUPnPChoiceIsTakenBackByItsFirstReading)
{
    db().setConfigValue("UPNP", "EnableUPnP", "1");
    // Makes the manager forget the choice, so the next UPnPEnable() reads the database again.
    net().processLogin();
    net().UPnPActive(true);  // the choice was not read yet: nothing written
    EXPECT_EQ("1", stored("UPNP", "EnableUPnP"));
    EXPECT_TRUE(net().UPnPActive());

    EXPECT_TRUE(net().UPnPEnable());
    EXPECT_EQ("0", stored("UPNP", "EnableUPnP"));
    // A second reading must not go back to the database, where it would now find "0" and answer
    // false.
    EXPECT_TRUE(net().UPnPEnable());
    // What gets written is the remembered choice, not the reported state: the report says
    // inactive, yet "1" is stored because the choice is on.
    net().UPnPActive(false);  // the service's report restores the stored choice
    EXPECT_EQ("1", stored("UPNP", "EnableUPnP"));
    EXPECT_FALSE(net().UPnPActive());

    // Switching off is stored at once, whereas switching on waits for the service's report, as the
    // "1" after UPnPActive(true) shows.
    net().UPnPEnable(false);
    EXPECT_EQ("0", stored("UPNP", "EnableUPnP"));
    net().UPnPEnable(true);
    EXPECT_EQ("0", stored("UPNP", "EnableUPnP"));  // switching on writes nothing
    // One message for each switch, in order. The readings and reports before them sent nothing.
    EXPECT_EQ((std::vector<std::string>{"DISABLE_UPNP", "ENABLE_UPNP"}), operations(upnp));
    net().UPnPActive(true);
    EXPECT_EQ("1", stored("UPNP", "EnableUPnP"));

    owner->profiles.logoutProfile();
    // Without a log-in both getters answer false, and a switch reaches no service.
    EXPECT_FALSE(net().UPnPEnable());
    EXPECT_FALSE(net().UPnPActive());
    net().UPnPEnable(false);
    EXPECT_TRUE(operations(upnp).empty());
}

TEST_F(NetworkManagerTest, TheRelayChoiceAndState)
{
    EXPECT_TRUE(net().relayEnable());  // never stored: on
    // Given values first, so that the empty status after switching off is a real clearing and not
    // just the initial state.
    net().relayStatus("connected");
    net().relayExpiry("2020-02-01");
    net().relayEnable(false);
    EXPECT_FALSE(net().relayEnable());
    EXPECT_EQ("", net().relayStatus());
    EXPECT_EQ("0", stored("corerelayservice", "EnableRelay"));
    // Unlike the UPnP choice, this one is stored at once in both directions.
    net().relayEnable(true);
    EXPECT_EQ("1", stored("corerelayservice", "EnableRelay"));
    EXPECT_EQ((std::vector<std::string>{"DISABLE_RELAY", "ENABLE_RELAY"}), operations(relay));

    net().relayActive(true);
    net().relayIsHTTPS(true);
    net().relayAddress(Poco::Net::SocketAddress("203.0.113.9", 443));
    net().UPnPActive(true);
    EXPECT_TRUE(Util::ProfileAccess::current()->relayActive());
    EXPECT_TRUE(Util::ProfileAccess::current()->relayIsHTTPS());

    // Changed behind the manager's back, whose remembered choice is still on. The log-in has to
    // drop that memory for the "0" to count.
    db().setConfigValue("corerelayservice", "EnableRelay", "0");
    net().processLogin();
    EXPECT_FALSE(net().relayEnable());  // read again after a log-in
    // A log-in clears what belonged to the previous session, the expiry, the HTTPS flag and the
    // address, but keeps whether the relay and UPnP were reported active.
    EXPECT_EQ("", net().relayExpiry());
    EXPECT_FALSE(net().relayIsHTTPS());
    EXPECT_EQ("0.0.0.0:0", net().relayAddress().toString());
    EXPECT_TRUE(net().relayActive());  // reports survive a log-in
    EXPECT_TRUE(net().UPnPActive());

    db().setConfigValue("CORERELAY", "LASTUSEDRELAYIP", "203.0.113.9");
    net().clearCurrentRelayIP();
    EXPECT_EQ("", stored("CORERELAY", "LASTUSEDRELAYIP"));

    owner->profiles.logoutProfile();
    EXPECT_FALSE(net().relayActive());
    EXPECT_FALSE(Util::ProfileAccess::current()->relayActive());
    net().relayEnable(false);
    // The recorder was last emptied right after the two switches, so this also covers the reports
    // and the log-in in between: none of them messages the relay service.
    EXPECT_TRUE(operations(relay).empty());
}

// "IPAllowAll" decides which records matter. With "0" an address is blocked unless an allow record
// covers it; with "1" it passes unless a deny record does. Loopback passes either way.
TEST_F(NetworkManagerTest, WhichClientsAreBlocked)
{
    for (const IPData& r :
         {record("192.168.1.10", "192.168.1.20", 1), record("10.0.0.5", "", 1),
          record("fd00::1", "fd00::ff", 1), record("203.0.113.0", "203.0.113.255", 0),
          record("198.51.100.7", "", 0), record("2001:db8::1", "", 0)}) {
        ASSERT_TRUE(net().ipAuthRecordAdd(r));
    }
    struct Case {
        const char* address;
        bool blockedUnlessAllowed;  // "IPAllowAll" "0"
        bool blockedWhenDenied;     // "IPAllowAll" "1"
    };
    const Case cases[] = {
        {"192.168.1.10", false, false}, {"192.168.1.20", false, false},
        {"192.168.1.21", true, false},  {"192.168.1.9", true, false},
        {"10.0.0.5", false, false},     {"10.0.0.6", true, false},
        {"fd00::80", false, false},     {"fd00::100", true, false},
        {"203.0.113.0", true, true},    {"203.0.113.255", true, true},
        {"198.51.100.7", true, true},   {"198.51.100.8", true, false},
        {"2001:db8::1", true, true},    {"2001:db8::2", true, false},
        {"127.0.0.1", false, false},    {"127.9.9.9", false, false},
        {"::1", false, false},
    };
    auto check = [&](const char* what) {
        for (const char* allowAll : {"0", "1"}) {
            // Changed between questions without any reload, so isIPBlocked() has to follow the
            // current setting.
            owner->config.setConfigValue("PROFILE", "IPAllowAll", allowAll);
            for (const Case& c : cases) {
                const bool expected = allowAll[0] == '1' ? c.blockedWhenDenied
                                                         : c.blockedUnlessAllowed;
                EXPECT_EQ(expected, net().isIPBlocked(IPAddress(c.address)))
                    << what << ", IPAllowAll " << allowAll << ", " << c.address;
            }
        }
    };
    check("records as added");
    // Run between two passes over the same table, because the records reach the manager by two
    // routes, one by one as they are added and all together from the database. Both must give the
    // same answers.
    net().processNetworkOnline();
    check("records as the network's coming on line loads them");

    // Without records: with "0" every address but loopback is blocked, with "1" none.
    for (const IPData& r :
         {record("192.168.1.10", "192.168.1.20", 1), record("10.0.0.5", "", 1),
          record("fd00::1", "fd00::ff", 1), record("203.0.113.0", "203.0.113.255", 0),
          record("198.51.100.7", "", 0), record("2001:db8::1", "", 0)}) {
        // Built again from the same arguments, so a removal finds its record by its contents and
        // not by object.
        ASSERT_TRUE(net().ipAuthRecordRemove(r));
    }
    owner->config.setConfigValue("PROFILE", "IPAllowAll", "0");
    EXPECT_TRUE(net().isIPBlocked(IPAddress("192.168.1.10")));
    EXPECT_FALSE(net().isIPBlocked(IPAddress("127.0.0.1")));
    owner->config.setConfigValue("PROFILE", "IPAllowAll", "1");
    EXPECT_FALSE(net().isIPBlocked(IPAddress("203.0.113.1")));

    owner->profiles.logoutProfile();
    EXPECT_FALSE(net().isIPBlocked(IPAddress("203.0.113.1")));
}

TEST_F(NetworkManagerTest, RecordsAreStoredOnceAndRemovedAsTheDatabaseRemovesThem)
{
    owner->config.setConfigValue("PROFILE", "IPAllowAll", "1");
    ASSERT_TRUE(net().ipAuthRecordAdd(record("203.0.113.0", "", 0)));
    ASSERT_TRUE(net().ipAuthRecordAdd(record("203.0.113.0", "203.0.113.255", 0)));
    EXPECT_FALSE(net().ipAuthRecordAdd(record("203.0.113.0", "", 0)));
    // Starts with one entry of its own, so the count of 3 is that entry plus the two stored
    // records; a call that replaced the contents would give 2.
    std::vector<IPData> denied{record("10.0.0.1", "", 0)};
    EXPECT_TRUE(net().ipAuthRecordsGet(denied, 0));
    EXPECT_EQ(3u, denied.size());  // appended

    // Removing the single address leaves the range that starts there in force.
    EXPECT_TRUE(net().ipAuthRecordRemove(record("203.0.113.0", "", 0)));
    EXPECT_TRUE(net().isIPBlocked(IPAddress("203.0.113.0")));
    EXPECT_TRUE(net().isIPBlocked(IPAddress("203.0.113.5")));
    EXPECT_TRUE(net().ipAuthRecordRemove(record("203.0.113.0", "203.0.113.255", 0)));
    EXPECT_FALSE(net().isIPBlocked(IPAddress("203.0.113.5")));
    // Removing a record that is already gone reports failure, which lets a caller tell it from a
    // real removal.
    EXPECT_FALSE(net().ipAuthRecordRemove(record("203.0.113.0", "203.0.113.255", 0)));
    std::vector<IPData> left;
    // Having no records is still a success with an empty list. The same call fails once nobody is
    // logged in.
    EXPECT_TRUE(net().ipAuthRecordsGet(left, 0));
    EXPECT_TRUE(left.empty());

    owner->profiles.logoutProfile();
    EXPECT_FALSE(net().ipAuthRecordAdd(record("203.0.113.0", "", 0)));
    EXPECT_FALSE(net().ipAuthRecordsGet(left, 0));
    EXPECT_FALSE(net().ipAuthRecordRemove(record("203.0.113.0", "", 0)));
}

// When a new private address replaces a cached one while networking is on, the manager switches
// networking off, pauses and switches it on again. The first lookup has nothing to compare with,
// so it raises no events.
TEST_F(NetworkManagerTest, AChangedPrivateAddressRestartsNetworkingWithoutHoldingTheLock)
{
    Interfaces interfaces;
    EXPECT_EQ("192.168.1.5", net().getCachedPrivateIP());
    EXPECT_EQ("192.168.1.5", Util::ProfileAccess::current()->getCachedPrivateIP());
    EXPECT_TRUE(eventNames().empty());

    std::vector<long> pauses;
    // Stands in for the pause and runs inside updateCachedPrivateIP(). Its calls back into the
    // manager need the manager's lock, so holding an ordinary mutex across the pause would hang
    // the test here.
    Util::Sleeper::setSource([&](long ms) {
        pauses.push_back(ms);
        EXPECT_FALSE(net().networkEnable());         // switched off during the pause
        net().updateCachedPublicIP("198.51.100.1");  // the lock is free meanwhile
    });
    interfaces.address = "192.168.1.6";
    net().updateCachedPrivateIP();
    // The callback refers to the local pauses, so it has to be taken out before the test ends.
    Util::Sleeper::setSource(nullptr);
    EXPECT_EQ(std::vector<long>{2000}, pauses);
    EXPECT_EQ((std::vector<std::string>{"BOOT_NETWORK_DISABLE_EVENT", "BOOT_NETWORK_ENABLE_EVENT"}),
              eventNames());
    EXPECT_EQ("192.168.1.6", net().getCachedPrivateIP());
    // The address set during the pause survives, so the second half of the restart does not put
    // older values back.
    EXPECT_EQ("198.51.100.1", net().getCachedPublicIP());
    EXPECT_TRUE(net().networkEnable());
    EXPECT_EQ("1", configEx("NetworkAccess"));

    net().updateCachedPrivateIP();  // unchanged
    net().networkEnable(false);
    // Discards the event of the switch-off just above, so the empty list below covers just the
    // address change.
    eventNames();
    interfaces.address = "192.168.1.7";
    // The new address is still cached although nothing is switched; turning networking on here
    // would override the user's choice.
    net().updateCachedPrivateIP();  // changed while networking is off: no switching
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ("192.168.1.7", net().getCachedPrivateIP());
    // The listing now throws. The manager absorbs the exception and falls back to the loopback
    // address instead of keeping the stale 192.168.1.7.
    interfaces.failing = true;
    net().updateCachedPrivateIP();
    EXPECT_EQ("127.0.0.1", net().getCachedPrivateIP());
}

// Adding under a name already present changes nothing, so "media" keeps port 8096. Names are
// compared with case, which makes "Media" a record of its own.
TEST_F(NetworkManagerTest, AppExRecordsKeepTheirFirstAddress)
{
    net().addAppExRecord("media", "127.0.0.1", 8096);
    net().addAppExRecord("media", "10.0.0.9", 1);
    net().addAppExRecord("Media", "10.0.0.9", 2);
    std::string host = "untouched";
    int port = -1;
    ASSERT_TRUE(net().getAppExRecord("media", host, port));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(8096, port);
    // Taken before the removal, so finding "media" in it later proves that a copied manager has
    // its own records and does not share them.
    Data::NetworkManager copy(net());
    net().removeAppExRecord("media");
    // Set again because the earlier success overwrote it. A failed lookup must leave the caller's
    // variables as they were.
    host = "untouched";
    EXPECT_FALSE(net().getAppExRecord("media", host, port));
    EXPECT_EQ("untouched", host);
    EXPECT_TRUE(net().getAppExRecord("Media", host, port));
    EXPECT_EQ(2, port);
    EXPECT_TRUE(copy.getAppExRecord("media", host, port));
    EXPECT_EQ(8096, port);
}

// Web-server threads ask while the command service's thread changes the records and texts.
TEST_F(NetworkManagerTest, ReadersOnOtherThreadsSeeWholeChanges)
{
    owner->config.setConfigValue("PROFILE", "IPAllowAll", "1");
    std::atomic<bool> running{true};
    std::atomic<int> answers{0};
    // The answers are not compared, as they depend on when each call falls between the changes.
    // What counts is that the calls run alongside every kind of change and that the final state is
    // right.
    auto reader = [&] {
        while (running) {
            net().isIPBlocked(IPAddress("203.0.113.7"));
            net().getCachedPublicIP();
            std::string host;
            int port = 0;
            net().getAppExRecord("media", host, port);
            ++answers;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // Each round removes what it added. The next round depends on that, since adding an identical
    // record again would be refused.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(net().ipAuthRecordAdd(record("203.0.113.0", "203.0.113.255", 0)));
        net().updateCachedPublicIP("198.51.100." + std::to_string(i));
        net().addAppExRecord("media", "127.0.0.1", 8000 + i);
        // Reloads the whole record list while the readers are asking, which replaces more at once
        // than a single add or remove.
        net().processNetworkOnline();
        ASSERT_TRUE(net().ipAuthRecordRemove(record("203.0.113.0", "203.0.113.255", 0)));
        net().removeAppExRecord("media");
    }
    // Has to come before the joins: the readers loop until they see it, so joining first would
    // wait forever.
    running = false;
    first.join();
    second.join();
    // Guards against a run in which the readers got no turn and the test would prove nothing.
    EXPECT_GT(answers.load(), 0);
    EXPECT_FALSE(net().isIPBlocked(IPAddress("203.0.113.7")));
}

}  // namespace

// A choice switched off while another thread reads it for the first time since the log-in (the
// relay service and the lookup thread read it as networking comes on line) stays off: the
// reading, begun before the switch, does not put the stored "on" back.
TEST_F(NetworkManagerTest, AChoiceSwitchedOffAsAnotherThreadFirstReadsItStaysOff)
{
    // Holds both choices as a pair of calls, so the relay and UPnP go through the same race below.
    struct Case {
        const char* name;
        const char* section;
        const char* setting;
        std::function<bool()> read;
        std::function<void()> switchOff;
    };
    const Case cases[] = {
        {"relay", "corerelayservice", "EnableRelay", [this] { return net().relayEnable(); },
         [this] { net().relayEnable(false); }},
        {"UPnP", "UPNP", "EnableUPnP", [this] { return net().UPnPEnable(); },
         [this] { net().UPnPEnable(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds whose switch was lost: the choice read back on.
        int lost = 0;
        // Whether the two calls really overlap depends on the scheduler, so one round proves
        // little; the race is repeated 100 times for each choice.
        for (int round = 0; round < 100; ++round) {
            // Puts the choice back to on and unread. Without the log-in the reader would answer
            // from memory and would not touch the database.
            db().setConfigValue(c.section, c.setting, "1");
            net().processLogin();
            // Both threads start together, the reading about as the switch is made.
            std::atomic<int> ready{0};
            // Each side raises ready and spins until it reaches 2. Spinning lets both go on within
            // a very short time of each other, where the start-up time of the thread would
            // otherwise give the switch a head start.
            std::thread reader([&] {
                ++ready;
                while (ready < 2) {
                }
                c.read();
            });
            ++ready;
            while (ready < 2) {
            }
            c.switchOff();
            // The reader must be finished before the choice is checked, or a late reading could
            // still put "on" back after the check.
            reader.join();
            if (c.read()) ++lost;
        }
        // Checked once after all rounds, so a failure shows how many of the 100 switches were lost
        // and not just the first.
        EXPECT_EQ(0, lost);
    }
}

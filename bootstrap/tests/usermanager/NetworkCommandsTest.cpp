// The IP authorisation records and the network commands through the command service with a
// profile logged in: records taking effect in the web server's IP rule, the form token of the
// switches, and what reaches the core services and the event subscribers.

#include "usermanager/SettingsFixture.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/NetworkManager.h"
#include "support/LogTap.h"

#include <Poco/Net/IPAddress.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_networkCommandsTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// The bare element is the whole answer of "getipauthlist" when "allowed" is missing or not a
// number; a query that parses gets it wrapped in "ipauthlist". The blank after "<meta>" counts, as
// replies are compared character by character.
const char* const kNoRecords = "<meta> <totalrecords>0</totalrecords></meta>";

class NetworkCommandsTest : public SettingsFixture {
protected:
    // Needs a logged-in profile, as the manager's pointer is dereferenced as it comes.
    Data::NetworkManager& network() { return *service->getNetworkManager(); }
    bool blocked(const std::string& address)
    {
        // Asks the rule directly instead of connecting from the address, so addresses this
        // computer does not own can be tried. IPAddress throws on a text that is no numeric
        // address.
        return network().isIPBlocked(Poco::Net::IPAddress(address));
    }
    /// The query's reply, checked to be XML.
    std::string xmlQuery(const std::string& operation, const std::string& query)
    {
        const std::string reply = askQuery(operation, query);
        // A malformed reply is reported without ending the test, and the text is still returned so
        // that the caller's comparison runs too.
        EXPECT_TRUE(xmlWellFormed(reply)) << operation << "?" << query << ": " << reply;
        return reply;
    }
};

}  // namespace

TEST_F(NetworkCommandsTest, IpRecordsAreKeptAndTakeEffectInTheRule)
{
    EXPECT_EQ("<ipauthlist>" + std::string(kNoRecords) + "</ipauthlist>",
              xmlQuery("getipauthlist", "allowed=0"));

    LogTap log("UserManager");
    // The rows share one store, so their order matters: the second fails because the first already
    // added that record, and the closing lists count one record per type because just two
    // additions succeeded. An empty "ipend" stands for a single address, while a missing one is a
    // failure. Values that parse but are refused, such as 5 or -1, fail without a log line; a
    // missing field or a non-numeric "allowed" logs an exception.
    const struct {
        const char* operation;
        const char* query;
        const char* reply;
        bool logged;  // an "Exception " line
    } steps[] = {
        {"addipauthrecord", "ipstart=192.168.1.10&ipend=&allowed=1", "<success>1</success>", false},
        {"addipauthrecord", "ipstart=192.168.1.10&ipend=&allowed=1", "<success>0</success>", false},
        {"addipauthrecord", "ipstart=10.0.0.1&ipend=10.0.0.9&allowed=0", "<success>1</success>",
         false},
        // Only allow (1) and deny (0) records exist.
        {"addipauthrecord", "ipstart=10.0.1.1&ipend=&allowed=5", "<success>0</success>", false},
        {"deleteipauthrecord", "ipstart=10.0.0.1&ipend=10.0.0.9&allowed=5", "<success>0</success>",
         false},
        {"addipauthrecord", "ipstart=myhost&ipend=&allowed=1", "<success>0</success>", false},
        {"addipauthrecord", "ipstart=10.0.1.1&ipend=10.0.1.x&allowed=1", "<success>0</success>",
         false},
        {"addipauthrecord", "ipstart=10.0.1.1&ipend=&allowed=yes", "<success>0</success>", true},
        {"addipauthrecord", "ipstart=10.0.1.1&ipend=&allowed=-1", "<success>0</success>", false},
        {"addipauthrecord", "ipstart=10.0.1.1&allowed=1", "<success>0</success>", true},
        {"deleteipauthrecord", "ipstart=172.16.0.1&ipend=&allowed=0", "<success>0</success>",
         false},
        {"deleteipauthrecord", "ipstart=172.16.0.1&ipend=", "<success>0</success>", true},
        {"getipauthlist", "", kNoRecords, true},
        {"getipauthlist", "allowed=one", kNoRecords, true},
        {"getipauthlist", "allowed=5",
         "<ipauthlist><meta> <totalrecords>0</totalrecords></meta></ipauthlist>", false},
        {"getipauthlist", "allowed=1",
         "<ipauthlist><meta> <totalrecords>1</totalrecords></meta><ipauthrecord>"
         "<ipstart>192.168.1.10</ipstart><ipend></ipend></ipauthrecord></ipauthlist>",
         false},
        {"getipauthlist", "allowed=0",
         "<ipauthlist><meta> <totalrecords>1</totalrecords></meta><ipauthrecord>"
         "<ipstart>10.0.0.1</ipstart><ipend>10.0.0.9</ipend></ipauthrecord></ipauthlist>",
         false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.operation) + "?" + s.query);
        // Taken before the request, so that lines logged by earlier rows do not count for this
        // one.
        const std::size_t before = log.lines().size();
        EXPECT_EQ(s.reply, xmlQuery(s.operation, s.query));
        const auto lines = log.lines();
        // Ends the test on a wrong count, because lines.back() below needs a line that belongs to
        // this row.
        ASSERT_EQ(s.logged ? 1u : 0u, lines.size() - before);
        if (s.logged) {
            // With position 0, rfind can match at the start alone, so a result of 0 means the line
            // begins with "Exception ".
            EXPECT_EQ(0u, lines.back().text.rfind("Exception ", 0)) << lines.back().text;
        }
    }

    // With allow-all on only the deny records refuse; with it off only the allow records
    // admit. This computer is never refused.
    const std::string token = this->token();
    // The same token is sent again with enable=0 below, so using it once must not consume it.
    EXPECT_EQ("1", resultNumber(ask("ipaccessallowall", "token=" + token + "&enable=1")));
    EXPECT_TRUE(blocked("10.0.0.5"));
    EXPECT_FALSE(blocked("10.0.0.10"));
    EXPECT_FALSE(blocked("192.168.1.11"));
    EXPECT_EQ("1", resultNumber(ask("ipaccessallowall", "token=" + token + "&enable=0")));
    EXPECT_FALSE(blocked("192.168.1.10"));
    EXPECT_TRUE(blocked("192.168.1.11"));
    EXPECT_FALSE(blocked("127.0.0.1"));

    EXPECT_EQ("<success>1</success>",
              xmlQuery("deleteipauthrecord", "ipstart=192.168.1.10&ipend=&allowed=1"));
    // Allow-all is still off, so losing its record is enough to refuse the address, with no other
    // command in between.
    EXPECT_TRUE(blocked("192.168.1.10"));
    EXPECT_EQ("<ipauthlist><meta> <totalrecords>0</totalrecords></meta></ipauthlist>",
              xmlQuery("getipauthlist", "allowed=1"));
}

TEST_F(NetworkCommandsTest, SwitchesTakeOnlyTheCurrentOrThePreviousToken)
{
    // Set up before the switches run, so that it receives the messages they cause.
    Recorder upnp("UPnPService");
    const Tokens tokens = rotatedTokens();
    Data::ConfigManager& config = *service->getConfigManager();

    struct Case {
        std::string operation;
        std::string body;
        std::string reply;  // the envelope's result, or the whole document
    };
    // The rows build on each other. A stale token makes "setupnpdata" answer the unchanged state,
    // here the 1 left by the row before, whereas a missing token or "enable" answers the failure
    // element. The last row then switches off with the previous token.
    const Case cases[] = {
        {"sethttpaccess", "httpaccess=all&token=" + tokens.current, "1"},
        {"sethttpaccess", "httpaccess=local&token=" + tokens.stale, "0"},
        {"sethttpaccess", "httpaccess=local", "0"},
        {"sethttpaccess", "httpaccess=local&token=", "0"},
        {"sethttpaccess", "token=" + tokens.current, "0"},
        // "none" is answered 1 and changes nothing.
        {"sethttpaccess", "httpaccess=none&token=" + tokens.previous, "1"},
        {"ipaccessallowall", "enable=yes&token=" + tokens.current, "1"},
        {"ipaccessallowall", "enable=1&token=" + tokens.stale, "0"},
        {"ipaccessallowall", "enable=1", "0"},
        {"ipaccessallowall", "token=" + tokens.previous, "0"},
        {"setupnpdata", "enable=1&token=" + tokens.current,
         "<upnp><upnpenabled>1</upnpenabled></upnp>"},
        {"setupnpdata", "enable=0&token=" + tokens.stale,
         "<upnp><upnpenabled>1</upnpenabled></upnp>"},
        {"setupnpdata", "enable=0", "<upnp><failure></failure></upnp>"},
        {"setupnpdata", "token=" + tokens.current, "<upnp><failure></failure></upnp>"},
        {"setupnpdata", "enable=0&token=" + tokens.previous,
         "<upnp><upnpenabled>0</upnpenabled></upnp>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.body);
        const std::string reply = ask(c.operation, c.body);
        // A one-character expectation is the envelope's result; the expected documents are all
        // longer, so the length tells the two kinds apart.
        if (c.reply.size() == 1) {
            const Result r = envelope(reply);
            EXPECT_EQ(c.operation, r.type);
            EXPECT_EQ(c.reply, r.result);
        } else {
            EXPECT_TRUE(xmlWellFormed(reply)) << reply;
            EXPECT_EQ(c.reply, reply);
        }
    }
    // The first row set "all". The "local" rows were refused and "none" changed nothing, so both
    // the manager and the stored setting must still show it.
    EXPECT_EQ(Defs::HTTP_ACCESS_ALL, network().HTTPAccess());
    EXPECT_EQ("all", storedInConfigEx("WebAccess"));
    // Stored as sent: anything but "1" is off.
    EXPECT_EQ("yes", config.getConfigValue("PROFILE", "IPAllowAll", ""));
    // No allow record covers this address, so its refusal shows that "yes" works as off in the
    // rule as well.
    EXPECT_TRUE(blocked("192.168.7.7"));

    std::vector<std::string> operations;
    for (const Data::MessagePtr& m : upnp.messages()) operations.push_back(m->getOperation());
    // Of the five UPnP rows just the first and the last changed the state, so two messages are
    // expected, in that order.
    EXPECT_EQ((std::vector<std::string>{"ENABLE_UPNP", "DISABLE_UPNP"}), operations);
    const std::string upnpData = ask("getupnpdata");
    EXPECT_TRUE(xmlWellFormed(upnpData));
    EXPECT_EQ("<upnp><upnpenabled>0</upnpenabled><upnpactive>0</upnpactive></upnp>", upnpData);
}

TEST_F(NetworkCommandsTest, SpeedLimitReachesThePeerNetwork)
{
    Recorder core("CoreNetworkService");
    const std::string none = "<networkspeeddata><data><networkspeed>0</networkspeed></data>"
                             "</networkspeeddata>";
    EXPECT_EQ(none, xmlQuery("getnetworkspeeddata", ""));
    // The leading digits are taken, so "64kb" gives 64, and a text without any gives 0, which is
    // still sent. Without "speed" the reply is an empty element and nothing is sent.
    const struct {
        const char* query;
        const char* reply;
        const char* sent;  // the limit "NETWORKLIMIT" carries, "" for no message
    } cases[] = {
        {"speed=250", "250", "250"},
        {"speed=64kb", "64", "64"},
        {"speed=abc", "0", "0"},
        {"rate=10", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string expected =
            *c.reply ? "<networkspeeddata><data><networkspeed>" + std::string(c.reply) +
                           "</networkspeed></data></networkspeeddata>"
                     : std::string("<networkspeeddata></networkspeeddata>");
        EXPECT_EQ(expected, xmlQuery("setnetworkspeeddata", c.query));
        // Taking the messages also empties the recorder: three rows in a row expect exactly one,
        // where a growing list would hold two at the second.
        const std::vector<Data::MessagePtr> sent = core.messages();
        ASSERT_EQ(*c.sent ? 1u : 0u, sent.size());
        if (*c.sent) {
            EXPECT_EQ("NETWORKLIMIT", sent[0]->getOperation());
            // The limit travels as an unsigned number, not as the query's text.
            EXPECT_EQ(std::stoul(c.sent), (*sent[0])["Network"]["NetworkLimit"].getUInt32());
        }
    }
    // The last limit sent was 0, from "abc", so the query reads 0 again.
    EXPECT_EQ(none, xmlQuery("getnetworkspeeddata", ""));
}

TEST_F(NetworkCommandsTest, NetworkSwitchAnnouncesOnlyChanges)
{
    RecordingService events("NetworkCommandsTest.Events");
    // The service is started before it subscribes, since events are delivered to it by the name
    // given in the subscription.
    events.startup(Orvane::Dispatcher());
    for (const char* name : {"BOOT_NETWORK_ENABLE_EVENT", "BOOT_NETWORK_DISABLE_EVENT"})
        Orvane::Dispatcher()->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
            "NetworkCommandsTest.Events", name));

    const struct {
        const char* operation;
        bool enabled;
    } steps[] = {
        {"enablenetwork", true},    // already on: no event
        {"disablenetwork", false},  // an event
        {"disablenetwork", false},  // no event
        {"enablenetwork", true},    // an event
    };
    // A switch that changes nothing still answers 1, so the reply cannot tell the cases apart; the
    // events checked after the loop do.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.operation);
        const Result r = envelope(ask(s.operation));
        EXPECT_EQ(s.operation, r.type);
        EXPECT_EQ("1", r.result);
        EXPECT_EQ(s.enabled, network().networkEnable());
        EXPECT_EQ(s.enabled ? "1" : "0", storedInConfigEx("NetworkAccess"));
    }
    // Events may arrive after the commands have answered, hence the wait.
    ASSERT_TRUE(events.waitCount(2));
    std::vector<std::string> names;
    for (const auto& received : events.received())
        names.push_back((*received.message)["EventNotifierService"]["EventName"].getString());
    // An event for the first, needless enable would put the enable name in front and break this
    // order.
    EXPECT_EQ((std::vector<std::string>{"BOOT_NETWORK_DISABLE_EVENT", "BOOT_NETWORK_ENABLE_EVENT"}),
              names);
    events.shutdown();
}

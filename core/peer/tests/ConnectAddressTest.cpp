// Where the sender of a connect message is reached: the three rules in their order, and the
// messages from which no well-formed address of the intended host can be made.

#include "PeerConnectMessage.h"

#include <gtest/gtest.h>

using namespace Orvane;
using Core::PeerConnectMessage::Address;
using Core::PeerConnectMessage::Fields;

namespace {

// Fills the five fields that the cases below vary. The last three are all plain ints, so a swap
// compiles unnoticed: "1, 10443, 0" means TLS on, port 10443 and no relay. haid is the same in
// each case, so no difference between two results can come from it.
Fields connectAddressFields(const std::string& publicAddress, const std::string& privateAddress,
                            int ssl, int port, int relay)
{
    Fields fields;
    fields.publicAddress = publicAddress;
    fields.privateAddress = privateAddress;
    fields.ssl = ssl;
    fields.port = port;
    fields.relay = relay;
    fields.haid = "h";
    return fields;
}

}  // namespace

// Several cases satisfy more than one rule, so that the result shows which is tried first. The
// first two set relay to 1 and still expect the private address: a shared network is looked for
// before the relay, whether both sides lack a public address or both have the same one.
TEST(ConnectAddress, TheFirstMatchingRuleChoosesTheAddress)
{
    struct Case {
        const char* name;
        Fields fields;
        // Our own public address as chooseAddress gets it; empty means that we have none. It is
        // compared with fields.publicAddress, so the two together decide whether the private
        // address may be used.
        const char* ownPublic;
        const char* sender;
        Address expected;
    };
    const Case cases[] = {
        {"both without a public address: one network",
         connectAddressFields("", "192.168.1.20", 1, 10443, 1),
         "",
         "bob~pc@home.example",
         {"https://192.168.1.20:10443", "192.168.1.20", 1, 10443}},
        {"the same public address, before the relay",
         connectAddressFields("203.0.113.9", "10.0.0.5", 0, 10001, 1),
         "203.0.113.9",
         "bob~pc@home.example",
         {"http://10.0.0.5:10001", "10.0.0.5", 0, 10001}},
        {"the relay: plain HTTP on port 80 whatever the sender serves",
         connectAddressFields("198.51.100.1", "10.0.0.5", 1, 10443, 1),
         "203.0.113.9",
         "bob~pc@home.example",
         {"http://bob~pc.home.example", "bob~pc.home.example", 0, 80}},
        {"the relay keeps a port of the host part",
         connectAddressFields("198.51.100.1", "10.0.0.5", 0, 10001, 1),
         "203.0.113.9",
         "bob@home.example:8080",
         {"http://bob.home.example:8080", "bob.home.example:8080", 0, 80}},
        {"by name on its own port",
         connectAddressFields("198.51.100.1", "10.0.0.5", 1, 10443, 0),
         "203.0.113.9",
         "Bob~PC@Home.Example",
         {"https://bob~pc.home.example:10443", "bob~pc.home.example", 1, 10443}},
        {"a public address only we lack",
         connectAddressFields("198.51.100.1", "10.0.0.5", 0, 1, 0),
         "",
         "bob@home.example",
         {"http://bob.home.example:1", "bob.home.example", 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Address out;
        // ASSERT leaves the whole test at the first refused case, as the four fields compared
        // below mean nothing unless an address was chosen.
        ASSERT_TRUE(Core::PeerConnectMessage::chooseAddress(c.fields, c.ownPublic,
                                                            Data::PeerID(c.sender), out));
        EXPECT_EQ(c.expected.url, out.url);
        EXPECT_EQ(c.expected.host, out.host);
        EXPECT_EQ(c.expected.ssl, out.ssl);
        EXPECT_EQ(c.expected.port, out.port);
    }
}

// Our own public address is empty throughout, so the fields alone select the rule: an empty public
// address leads to the private address, while a filled one leaves the relay flag to decide between
// the relay and the name.
TEST(ConnectAddress, NoRuleBuildsAMalformedAddress)
{
    const std::string other = "198.51.100.1";
    struct Case {
        const char* name;
        Fields fields;
        const char* sender;
    };
    const Case cases[] = {
        {"a private address that is a name", connectAddressFields("", "evil.example", 0, 80, 0),
         "bob@home.example"},
        {"a private address with a path", connectAddressFields("", "10.0.0.5/x", 0, 80, 0),
         "bob@home.example"},
        {"a short IPv4 form", connectAddressFields("", "10.5", 0, 80, 0), "bob@home.example"},
        {"an IPv6 private address", connectAddressFields("", "fe80::1", 0, 80, 0),
         "bob@home.example"},
        {"an empty private address", connectAddressFields("", "", 0, 80, 0), "bob@home.example"},
        {"port 0 on one network", connectAddressFields("", "10.0.0.5", 0, 0, 0),
         "bob@home.example"},
        {"a negative port by name", connectAddressFields(other, "10.0.0.5", 0, -1, 0),
         "bob@home.example"},
        {"port 65536 by name", connectAddressFields(other, "10.0.0.5", 0, 65536, 0),
         "bob@home.example"},
        {"a host part with its own port by name", connectAddressFields(other, "", 0, 10001, 0),
         "bob@home.example:8080"},
        {"a user part with a slash", connectAddressFields(other, "", 0, 10001, 1),
         "b/ob@home.example"},
        {"a user part with a backslash", connectAddressFields(other, "", 0, 10001, 0),
         "b\\ob@home.example"},
        {"a host part with a query", connectAddressFields(other, "", 0, 10001, 1),
         "bob@home.example?x=1"},
        {"a host part with a fragment", connectAddressFields(other, "", 0, 10001, 0),
         "bob@home.example#top"},
        {"a user part with a blank", connectAddressFields(other, "", 0, 10001, 1),
         "b ob@home.example"},
        {"a user part with a colon, through the relay",
         connectAddressFields(other, "", 0, 10001, 1), "b:ob~pc@home.example"},
        {"a user part with a colon, by name", connectAddressFields(other, "", 0, 10001, 0),
         "b:80~pc@home.example"},
        {"a host part with a control character", connectAddressFields(other, "", 0, 10001, 0),
         "bob@home\texample"},
        {"a host part whose port is no number, through the relay",
         connectAddressFields(other, "", 0, 10001, 1), "bob@home.example:http"},
        {"a host part whose port is too large, through the relay",
         connectAddressFields(other, "", 0, 10001, 1), "bob@home.example:65536"},
        {"a sender id with two at signs", connectAddressFields(other, "", 0, 10001, 1),
         "bob@evil.example@home.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Address out;
        // The marker shows that a refusal leaves the caller's URL alone. With an empty string
        // here, a URL that was cleared could not be told from one that was never written.
        out.url = "untouched";
        EXPECT_FALSE(
            Core::PeerConnectMessage::chooseAddress(c.fields, "", Data::PeerID(c.sender), out));
        EXPECT_EQ("untouched", out.url);
    }
}

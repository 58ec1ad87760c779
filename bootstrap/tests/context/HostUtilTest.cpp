/*
 * Checks how the computer's own address is chosen from its network interfaces and how the public
 * base URL is built from the profile, the relay state and that address. The interface tests
 * replace the system's list with their own and select an entry through the NetworkInterface
 * setting. Both are process-wide, so the fixture resets them when a test ends. The URL tests
 * install one profile and change its fields before each call, so every row sets the fields it
 * depends on.
 */
#include "orvane/context/HostUtil.h"

#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/CapturedLog.h"
#include "support/HostTestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <regex>

namespace U = Orvane::Util;
using Orvane::Platform::InterfaceAddress;
using Orvane::Platform::NetworkInterfaces;

namespace {

/// Lists the given addresses as the computer's interfaces, with "NetworkInterface" set.
class PrivateIPTest : public ::testing::Test {
protected:
    ~PrivateIPTest() override
    {
        NetworkInterfaces::setSource(nullptr);
        Orvane::Settings()->getConfigEx()->setValue("NetworkInterface", 0);
    }

    void use(std::vector<std::string> addresses, int wanted)
    {
        std::vector<InterfaceAddress> list;
        int i = 0;
        for (const std::string& a : addresses)
            list.push_back({"if" + std::to_string(i++), Poco::Net::IPAddress(a)});
        // The lambda keeps its own copy of the list, because it is called after use() has
        // returned. Entries are named if0, if1 and so on in the given order.
        NetworkInterfaces::setSource([list] { return list; });
        Orvane::Settings()->getConfigEx()->setValue("NetworkInterface", wanted);
    }
};

}  // namespace

TEST_F(PrivateIPTest, ChoosesByCountingSiteLocalAddressesFirstThenAllEligibleOnes)
{
    const struct {
        std::vector<std::string> addresses;
        int wanted;
        std::string address;
        bool fallback;
    } cases[] = {
        {{"192.168.1.5", "10.0.0.7"}, 0, "192.168.1.5", false},
        {{"192.168.1.5", "10.0.0.7"}, 1, "10.0.0.7", false},
        {{"192.168.1.5", "10.0.0.7"}, 2, "192.168.1.5", false},
        {{"192.168.1.5", "10.0.0.7"}, 3, "10.0.0.7", false},
        {{"192.168.1.5", "10.0.0.7"}, 4, "127.0.0.1", true},
        {{"127.0.0.1", "203.0.113.7"}, 0, "203.0.113.7", false},
        {{"127.0.0.1"}, 0, "127.0.0.1", true},
        // public first in the list, site-local counted first anyway
        {{"203.0.113.7", "172.16.0.1"}, 0, "172.16.0.1", false},
        {{"203.0.113.7", "172.16.0.1"}, 1, "203.0.113.7", false},
        // 172.32/12 is not site-local; IPv6, wildcard and 0.x never count
        {{"172.32.0.1", "::1", "fe80::1", "0.0.0.0", "0.1.2.3", "10.9.8.7"}, 0, "10.9.8.7", false},
        {{"172.32.0.1", "fe80::1", "10.9.8.7"}, 1, "172.32.0.1", false},
    };
    for (const auto& c : cases) {
        use(c.addresses, c.wanted);
        std::string address = "old";
        // Starts as the opposite of the expected value, so the check passes only if the call
        // really sets it.
        bool fallback = !c.fallback;
        EXPECT_TRUE(U::getPrivateIPAddress(address, fallback));
        EXPECT_EQ(c.address, address) << c.addresses[0] << " wanted " << c.wanted;
        EXPECT_EQ(c.fallback, fallback) << c.addresses[0] << " wanted " << c.wanted;
    }
}

TEST_F(PrivateIPTest, AWrongTypedInterfaceNumberCountsAsTheFirst)
{
    use({"192.168.1.5", "10.0.0.7"}, 0);
    // Converted to a number, this text would select 10.0.0.7. The first address shows that a value
    // of the wrong type counts as 0.
    Orvane::Settings()->getConfigEx()->setValue("NetworkInterface", std::string("1"));
    std::string address;
    bool fallback = true;
    EXPECT_TRUE(U::getPrivateIPAddress(address, fallback));
    EXPECT_EQ("192.168.1.5", address);
    EXPECT_FALSE(fallback);
}

TEST_F(PrivateIPTest, AnEmptyListGivesNoAddressAndNoUsingLine)
{
    // An empty list differs from one that holds only loopback: the call still succeeds, but it
    // clears the address and does not report a fallback.
    use({}, 0);
    Orvane::Test::CapturedLog log("root");
    std::string address = "old";
    bool fallback = true;
    EXPECT_TRUE(U::getPrivateIPAddress(address, fallback));
    EXPECT_EQ("", address);
    EXPECT_FALSE(fallback);
    for (const auto& line : log.lines()) EXPECT_EQ(std::string::npos, line.text.find("Using IP"));
}

TEST_F(PrivateIPTest, TraceLinesNameEveryInterface)
{
    use({"203.0.113.7"}, 0);
    Orvane::Test::CapturedLog log("root");
    std::string address;
    bool fallback;
    U::getPrivateIPAddress(address, fallback);
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) texts.push_back(line.text);
    // Has to be an ASSERT, since the lines below index into the vector. Each interface is followed
    // by a comma and a blank, even the last one.
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ("*** Getting Private IP: if0==203.0.113.7, \n", texts[0]);
    EXPECT_EQ("if0==203.0.113.7, \n", texts[1]);
    EXPECT_EQ("Using IP Address : 203.0.113.7", texts[2]);
}

TEST_F(PrivateIPTest, AFailedListingAnswersFalseAndKeepsTheOutputs)
{
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception must not leave getPrivateIPAddress(): it becomes false, and both outputs keep
    // their old values.
    NetworkInterfaces::setSource(
        []() -> std::vector<InterfaceAddress> { throw Poco::IOException("no interfaces"); });
    std::string address = "kept";
    bool fallback = true;
    EXPECT_FALSE(U::getPrivateIPAddress(address, fallback));
    EXPECT_EQ("kept", address);
    EXPECT_TRUE(fallback);
}

TEST(PublicBaseURLTest, ADomainThatIsAnAddressGivesThisComputersOwnAddressAndWebPort)
{
    Orvane::Test::InstalledNetworkProfile installed;
    auto& p = *installed.profile;
    const struct {
        std::string domain, cachedIP;
        bool https;
        int port;
        bool relay;
        std::string expected;
    } cases[] = {
        // An address as the domain, with the directory's port: never two ports, never a
        // name below an address.
        {"127.0.0.1:12466", "192.0.2.2", false, 12001, false, "http://127.0.0.1:12001"},
        {"127.0.0.1:12466", "192.0.2.2", false, 12001, true, "http://127.0.0.1:12001"},
        {"127.0.0.1", "", true, 443, false, "https://127.0.0.1"},
        {"203.0.113.9:12466", "192.0.2.2", false, 12001, true, "http://192.0.2.2:12001"},
        {"203.0.113.9", "", false, 10001, false, "http://127.0.0.1:10001"},
        {"203.0.113.9:12466", "10.0.0.5", true, 8443, false, "https://10.0.0.5:8443"},
        // A host name with a port of its own keeps one port only.
        {"cloud.example:12466", "192.0.2.2", false, 10001, false,
         "http://alice.cloud.example:10001"},
        {"cloud.example:12466", "192.0.2.2", false, 10001, true,
         "http://alice.cloud.example:12466"},
    };
    for (const auto& c : cases) {
        p.peer = Orvane::Data::PeerID("alice~home", c.domain);
        p.cachedIP = c.cachedIP;
        p.https = c.https;
        p.port = c.port;
        p.relay = c.relay;
        EXPECT_EQ(c.expected, U::getPublicBaseURL()) << c.domain << " relay " << c.relay;
    }
}

TEST(PublicBaseURLTest, SchemeHostAndPortFollowTheProfileAndRelay)
{
    Orvane::Test::InstalledNetworkProfile installed;
    auto& p = *installed.profile;
    // Only the part before the tilde goes into the host name, giving alice.example.org.
    p.peer = Orvane::Data::PeerID("alice~home", "example.org");
    const struct {
        bool https;
        int port;
        bool relay, relayHttps;
        std::string expected;
    } cases[] = {
        {true, 443, false, false, "https://alice.example.org"},
        {false, 10001, false, false, "http://alice.example.org:10001"},
        {false, 80, false, false, "http://alice.example.org"},
        {true, 80, false, false, "https://alice.example.org:80"},
        {false, 443, false, false, "http://alice.example.org:443"},
        {false, 10001, true, false, "http://alice.example.org"},
        {false, 10001, true, true, "https://alice.example.org"},
        {true, 8443, true, false, "http://alice.example.org"},
    };
    for (const auto& c : cases) {
        p.https = c.https;
        p.port = c.port;
        p.relay = c.relay;
        p.relayHttps = c.relayHttps;
        EXPECT_EQ(c.expected, U::getPublicBaseURL());
    }
}

TEST(HostUtilTest, MacIDIsSixHexBytesOrNothing)
{
    const std::string mac = U::getMacID();
    // No address at all is a valid answer, as a machine may have no suitable interface.
    if (!mac.empty()) {
        EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << mac;
        // Needs its own check, because six zero bytes also match the pattern above.
        EXPECT_NE("00:00:00:00:00:00", mac);
    }
}

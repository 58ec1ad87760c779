// IP allow and deny ranges: which addresses a range matches.

#include "orvane/profile/IPData.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <vector>

using Orvane::Data::IPData;
using Poco::Net::IPAddress;

namespace {

// Checks which addresses an IPData record matches, that a deny record answers only isIPBlocked and
// an allow record only isIPAllowed, and that IPData::Key sorts addresses as Poco's operators do.
// The last matters because the range tests rest on the order of the keys: a key out of order would
// move a range's borders.
TEST(IPDataTest, RangesAndSingleAddresses)
{
    const IPData range("IPV4", IPAddress("10.0.0.10"), IPAddress("10.0.1.5"), 0);
    const IPData single("IPV4", IPAddress("192.168.1.7"), IPAddress(), 1);
    const IPData six("IPV6", IPAddress("fe80::1"), IPAddress("fe80::ff"), 1);

    const struct {
        const IPData* data;
        const char* address;
        bool matches;
    } cases[] = {
        {&range, "10.0.0.10", true},     {&range, "10.0.1.5", true},
        {&range, "10.0.0.200", true},    {&range, "10.0.0.9", false},
        {&range, "10.0.1.6", false},     {&single, "192.168.1.7", true},
        {&single, "192.168.1.8", false}, {&single, "0.0.0.0", false},
        {&six, "fe80::80", true},        {&six, "fe80::100", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const IPAddress address(c.address);
        // The kind picks the question, 0 for deny and otherwise allow, since the wrong one throws.
        if (c.data->getAllowDeny() == 0)
            EXPECT_EQ(c.matches, c.data->isIPBlocked(address));
        else
            EXPECT_EQ(c.matches, c.data->isIPAllowed(address));
    }
}

TEST(IPDataTest, EachTestBelongsToItsKindOfRecord)
{
    const IPData deny("IPV4", IPAddress("10.0.0.1"), IPAddress(), 0);
    const IPData allow("IPV4", IPAddress("10.0.0.1"), IPAddress(), 1);
    EXPECT_THROW(deny.isIPAllowed(IPAddress("10.0.0.1")), Poco::AssertionViolationException);
    EXPECT_THROW(allow.isIPBlocked(IPAddress("10.0.0.1")), Poco::AssertionViolationException);
}

// The ranges compare addresses through keys; a key must order and equal addresses exactly
// as the network library's own operators do, across families and IPv6 scopes.
TEST(IPDataTest, KeysOrderAddressesAsTheNetworkLibraryDoes)
{
    std::vector<IPAddress> addresses;
    for (const char* text :
         {"0.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.1.0", "127.0.0.1", "255.255.255.255",
          "::", "::1", "::ffff:10.0.0.1", "2001:db8::1", "fe80::1", "fe80::2"}) {
        addresses.push_back(IPAddress(text));
    }
    const IPAddress linkLocal("fe80::1");
    // The same address bytes with scopes 1 and 2 must differ from each other and from the unscoped
    // fe80::1.
    for (Poco::UInt32 scope : {1u, 2u}) {
        addresses.push_back(IPAddress(linkLocal.addr(), linkLocal.length(), scope));
    }
    for (const IPAddress& a : addresses) {
        for (const IPAddress& b : addresses) {
            SCOPED_TRACE(a.toString() + " vs " + b.toString());
            const int expected = a < b ? -1 : (a == b ? 0 : 1);
            const int order = IPData::Key(a).compare(IPData::Key(b));
            // Only the sign of compare() counts, so it is reduced to -1, 0 or 1 first.
            EXPECT_EQ(expected, (order > 0) - (order < 0));
            EXPECT_EQ(a <= b, order <= 0);
        }
    }
}

}  // namespace

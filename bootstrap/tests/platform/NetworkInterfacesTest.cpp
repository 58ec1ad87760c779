/*
 * Replaces the list of network interfaces with a fixed one through setSource, then passes nullptr
 * to bring back the system's. The source is shared by the whole process, so leaving it installed
 * would affect later tests.
 */
#include "orvane/platform/NetworkInterfaces.h"

#include <gtest/gtest.h>

using Orvane::Platform::InterfaceAddress;
using Orvane::Platform::NetworkInterfaces;

TEST(NetworkInterfacesTest, AnInstalledSourceReplacesTheSystemListUntilRemoved)
{
    NetworkInterfaces::setSource([] {
        return std::vector<InterfaceAddress>{{"test0", Poco::Net::IPAddress("192.0.2.9")}};
    });
    std::vector<InterfaceAddress> listed = NetworkInterfaces::list();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("test0", listed[0].name);
    EXPECT_EQ("192.0.2.9", listed[0].address.toString());

    NetworkInterfaces::setSource(nullptr);
    for (const InterfaceAddress& nic : NetworkInterfaces::list()) EXPECT_NE("test0", nic.name);
}

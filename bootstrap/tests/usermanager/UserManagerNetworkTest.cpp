// The local command service and the network manager: the settings read once at
// initialisation, the network manager's part of a login, and what the lower areas see of it.

#include "orvane/context/ProfileAccess.h"
#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kNetworkKey = keyOf("alice password");

// Each test gets a fresh data root with alice's profile, but the managers belong to the process,
// so what a test sets in them stays for the next one unless TearDown resets it.
class UserManagerNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layOutProfile(root, {"alice", kNetworkKey, "Alice", "hint", "alice@x.org"});
        // One fixed address instead of the machine's own, so the cached private IP can be compared
        // with a literal.
        Platform::NetworkInterfaces::setSource([] {
            return std::vector<Platform::InterfaceAddress>{
                {"eth0", Poco::Net::IPAddress("192.168.7.7")}};
        });
    }
    void TearDown() override
    {
        profiles().logoutProfile();
        // The network step of a login forgets the relay's status, expiry and HTTPS flag but keeps
        // the active flag, so that one is cleared separately.
        network().processLogin();
        network().relayActive(false);
        Platform::NetworkInterfaces::setSource(Platform::NetworkInterfaces::Source());
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    Data::ProfileManager& profiles() { return *Orvane::UserManager()->getProfileManager(); }
    Data::NetworkManager& network() { return *Orvane::UserManager()->getNetworkManager(); }
    bool login()
    {
        std::string message;
        return profiles().loginProfile("alice", kNetworkKey, root.path(), false, message);
    }

    Util::ManualClock clock;  // the logout's pause returns at once
    DataRoot root;
};

TEST_F(UserManagerNetworkTest, TheNetworkSettingsAreReadOnce)
{
    Orvane::Settings()->getConfigEx()->setValue("WebAccess", std::string("none"));
    ASSERT_TRUE(Orvane::UserManager()->init(root.path()));
    // Serves as the reference instead of the level for "none": init may have run earlier in this
    // process, and then the value read at that time stands.
    const Defs::HTTPAccessLevel first = network().HTTPAccess();
    Orvane::Settings()->getConfigEx()->setValue("WebAccess", std::string("local"));
    ASSERT_TRUE(Orvane::UserManager()->init(root.path()));
    EXPECT_EQ(first, network().HTTPAccess());
    // Without this, the equality above would also pass if the level had been local from the start.
    EXPECT_NE(Defs::HTTP_ACCESS_LOCAL, network().HTTPAccess());
}

TEST_F(UserManagerNetworkTest, ALoginForgetsTheRelaysReportsAndTheLowerAreasSeeTheNetwork)
{
    ASSERT_TRUE(login());
    // Fetched once and kept across the logout and the second login, so the checks show it
    // following the managers' present state.
    std::shared_ptr<const Util::ProfileAccess> access = Util::ProfileAccess::current();
    network().relayStatus("connected");
    network().relayExpiry("2020-02-01");
    network().relayIsHTTPS(true);
    network().relayActive(true);
    network().networkSpeedLimit(4096);
    network().updateCachedPrivateIP();
    EXPECT_TRUE(access->relayActive());
    EXPECT_TRUE(access->relayIsHTTPS());
    EXPECT_EQ(4096, access->networkSpeedLimit());
    EXPECT_EQ("192.168.7.7", access->getCachedPrivateIP());

    profiles().logoutProfile();
    // While logged out the access answers false and 0, yet the network manager keeps its values:
    // true and 4096 are back after the next login without being set again.
    EXPECT_FALSE(access->relayActive());
    EXPECT_EQ(0, access->networkSpeedLimit());
    ASSERT_TRUE(login());
    EXPECT_EQ("", network().relayStatus());
    EXPECT_EQ("", network().relayExpiry());
    EXPECT_FALSE(access->relayIsHTTPS());
    EXPECT_TRUE(access->relayActive());  // the tunnel's report stays until it reports again
    EXPECT_EQ(4096, access->networkSpeedLimit());
}

}  // namespace

/*
 * Registers against the shared fake directory server over TLS and checks both the result and what
 * the server logged. Each test installs a network profile, empties the fake's state through
 * freshFake() and then picks a certificate by choosing the port in address(). The log is the real
 * proof: a failed registration must also leave no request behind.
 */
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/net/Registration.h"
#include "support/HostTestSupport.h"
#include "support/TlsTestSupport.h"

#include <gtest/gtest.h>

// Registration over HTTPS goes through the process's verifying client context (which in
// this binary trusts the test CA, see SSLSettingsTest.cpp).

namespace {

std::string address(Orvane::Test::FakePort port)
{
    return "https://" + Orvane::Test::sharedFakeDirectory().hostAndPort(port) + "/api/ip/init.php";
}

/// The shared fake with its log read and no replies planned.
Orvane::Test::FakeDirectoryServer& freshFake()
{
    Orvane::Test::FakeDirectoryServer& fake = Orvane::Test::sharedFakeDirectory();
    // The fake is shared, so replies planned and requests logged by an earlier test are dropped
    // here. The request counts in the tests rely on it.
    fake.plan({});
    fake.newRequests();
    return fake;
}

}  // namespace

TEST(RegistrationHTTPSTest, RegistersOverVerifiedTLS)
{
    Orvane::Settings()->getConfigEx()->setValue("HttpPort", 10001);
    Orvane::Test::InstalledNetworkProfile installed;
    installed.profile->cachedIP = "192.168.1.5";
    Orvane::Test::FakeDirectoryServer& fake = freshFake();

    ASSERT_TRUE(Orvane::Util::registerOrvane(true, "tag", address(Orvane::Test::GOOD_CERT)));
    const auto requests = fake.newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/api/ip/init.php", requests[0].path);
    EXPECT_EQ("192.168.1.5", requests[0].field("plugprivateip"));
    EXPECT_EQ("tag", requests[0].field("tag"));
}

TEST(RegistrationHTTPSTest, AnUntrustedServerGetsNothing)
{
    Orvane::Settings()->getConfigEx()->setValue("HttpPort", 10001);
    Orvane::Test::InstalledNetworkProfile installed;
    Orvane::Test::FakeDirectoryServer& fake = freshFake();
    for (auto port : {Orvane::Test::SELF_SIGNED_CERT, Orvane::Test::OTHER_CA_CERT,
                      Orvane::Test::WRONG_NAME_CERT})
        EXPECT_FALSE(Orvane::Util::registerOrvane(true, "", address(port))) << port;
    // Read once after the loop, so a single request that got through on one of the three ports is
    // enough to fail.
    EXPECT_TRUE(fake.newRequests().empty());
}

// The relay address service of orvane-services, asked by curl over HTTPS.

#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Test::runTool;
using Orvane::Test::ServicesProcess;

// Asks the relay address service for its answer with curl, expecting the loopback address in XML
// for a GET and a 405 for a POST.
TEST(RelayAddressService, NamesTheLoopbackRelayOverHttps)
{
    ServicesProcess services;
    const Orvane::Test::ToolResult get =
        runTool("curl", {"-sS", "--cacert", Orvane::Test::testPKI().caFile, "-w", "\n%{http_code}",
                         "https://" + services.hostAndPort() + "/api/relay/getrelay.php"});
    ASSERT_EQ(0, get.exitCode) << get.err;
    // Body and status are compared as one string, so even a trailing newline in the body would
    // fail.
    EXPECT_EQ("<relay><ip>127.0.0.1</ip></relay>\n200", get.out);

    // -d turns the request into a POST, and -o discards the body, leaving only the status.
    const Orvane::Test::ToolResult post =
        runTool("curl", {"-sS", "--cacert", Orvane::Test::testPKI().caFile, "-o", "/dev/null", "-w",
                         "%{http_code}", "-d", "x=1",
                         "https://" + services.hostAndPort() + "/api/relay/getrelay.php"});
    EXPECT_EQ("405", post.out);
}

// Two running programs beside one stand-in: each has its own data root and ports and both
// name the same directory.

#include "support/OrvaneServer.h"
#include "support/ServicesProcess.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane::Test;

namespace {

// Whether the stand-in's identity part answers.
bool standInAnswers(const ServicesProcess& services)
{
    const ToolResult r =
        runTool("curl", {"-sS", "--cacert", testPKI().caFile,
                         "https://" + services.hostAndPort() + "/app/domain/checkid?id=nobody"});
    return r.exitCode == 0 && xmlText(r.out, "/commands/command/result") == "1";
}

}  // namespace

TEST(LookupEndToEndTest, TwoProgramsShareOneStandIn)
{
    ServicesProcess services;
    OrvaneServer::Options options;
    options.sharedServices = &services;
    OrvaneServer north(options);
    OrvaneServer south(options);

    EXPECT_NE(north.port(), south.port());
    EXPECT_NE(north.dataRoot(), south.dataRoot());
    EXPECT_EQ(&services, &north.services());
    for (OrvaneServer* server : {&north, &south}) {
        const std::string domains = readFile(server->dataRoot() + "/domainlist.xml");
        EXPECT_NE(std::string::npos, domains.find(services.hostAndPort())) << domains;
    }

    // The first program's end leaves the shared stand-in to the second.
    north.stop();
    EXPECT_TRUE(standInAnswers(services));
    south.stop();
    EXPECT_TRUE(standInAnswers(services));
    EXPECT_EQ(0, services.stop());
}

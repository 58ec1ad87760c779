#pragma once
// RelayRig: the running program reached through the stand-in relay, shared by the suites that
// start one program for all their tests.
#include "support/Eventually.h"
#include "support/OrvaneServer.h"
#include "support/ServicesProcess.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Orvane {
namespace Test {

/// Waits (a minute at most) until `done` holds.
template <typename Condition>
bool relayEventually(Condition done)
{
    return eventually(done, std::chrono::seconds(60), std::chrono::milliseconds(50));
}

/// A suite's stand-in services, whose relay has a key pair made as scripts/run makes it, and
/// its program, which holds the relay's public key, logged in with its tunnel through the relay
/// verified and active. The suite starts them in its SetUpTestSuite (startRig); its tests are
/// skipped when the tunnel was not verified.
class RelayRigTest : public ::testing::Test {
protected:
    /// Makes the folder and the relay's key pair, starts the stand-in services and the program
    /// with the relay's port and key and what `configure` adds to its options (the folder is
    /// there already), has `logIn` log it in, and waits for the tunnel.
    static void startRig(const std::function<void(OrvaneServer::Options&)>& configure,
                         const std::function<void(OrvaneServer&)>& logIn)
    {
        folder.reset(new TempDir);
        // RSA, exponent 17; the program holds the public half's DER in hexadecimal.
        const std::string key = folder->file("relay-key.pem");
        const ToolResult made =
            runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key});
        ASSERT_EQ(0, made.exitCode) << made.err;
        const ToolResult pub = runTool("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER",
                                                   "-out", folder->file("relay.der")});
        ASSERT_EQ(0, pub.exitCode) << pub.err;
        services.reset(new ServicesProcess(0, key));

        OrvaneServer::Options options;
        options.sharedServices = services.get();
        options.relay = true;
        options.settings["RelayPort"] = services->relayPort();
        options.settings["RelayPublicKey"] = toHex(readFile(folder->file("relay.der")));
        configure(options);
        server.reset(new OrvaneServer(options));
        logIn(*server);
        // The relay is asked for once the program is online; the tunnel is verified when the
        // relay has checked the profile's token and the program the relay's signature.
        ASSERT_TRUE(relayEventually([] {
            for (const std::string& line : services->relayLog())
                if (line.compare(0, 9, "VERIFIED ") == 0) {
                    relayHost = line.substr(9);
                    return true;
                }
            return false;
        })) << server->log();
        ASSERT_TRUE(relayEventually([] {
            return xmlText(server->curl("/core/getrelaystatus").body, "//active") == "1";
        })) << server->curl("/core/getrelaystatus").body;
    }
    static void TearDownTestSuite()
    {
        server.reset();
        if (services) {
            EXPECT_EQ(0, services->stop());
        }
        services.reset();
        folder.reset();
        relayHost.clear();
    }
    void SetUp() override
    {
        if (!server || relayHost.empty()) GTEST_SKIP() << "the tunnel was not verified";
    }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<ServicesProcess> services;
    static inline std::unique_ptr<OrvaneServer> server;
    /// The name the relay verified the tunnel under.
    static inline std::string relayHost;
};

}  // namespace Test
}  // namespace Orvane

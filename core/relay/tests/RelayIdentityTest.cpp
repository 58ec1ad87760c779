// The relay server proves its identity by signing the device's SIGNSTRING with the private
// half of the key in the setting "RelayPublicKey".
#include "RelayIdentity.h"

#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/UUIDUtil.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

using Core::RelayIdentity;

/// An RSA-2048 key pair made by openssl (public exponent 17, so that the public key's DER is
/// 584 hexadecimal digits, the setting's form).
struct OpensslKey {
    std::string privatePem;  ///< path of the private key
    std::string publicHex;   ///< DER SubjectPublicKeyInfo, hexadecimal
};

OpensslKey makeKey(const TempDir& dir, const std::string& name)
{
    OpensslKey key;
    key.privatePem = dir.file(name + ".pem");
    const ToolResult made =
        runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                            "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key.privatePem});
    EXPECT_EQ(0, made.exitCode) << made.err;
    const ToolResult pub = runTool("openssl", {"pkey", "-in", key.privatePem, "-pubout", "-outform",
                                               "DER", "-out", dir.file(name + ".der")});
    EXPECT_EQ(0, pub.exitCode) << pub.err;
    key.publicHex = toHex(readFile(dir.file(name + ".der")));
    return key;
}

/// `text` signed by openssl (PKCS #1 v1.5, SHA-1), in hexadecimal.
std::string opensslSign(const TempDir& dir, const OpensslKey& key, const std::string& text)
{
    writeFile(dir.file("text"), text);
    const ToolResult signed_ = runTool("openssl", {"dgst", "-sha1", "-sign", key.privatePem, "-out",
                                                   dir.file("sig"), dir.file("text")});
    EXPECT_EQ(0, signed_.exitCode) << signed_.err;
    return toHex(readFile(dir.file("sig")));
}

void setRelayKey(const std::string& key)
{
    Orvane::Settings()->getConfigEx()->setValue(Plugin::RELAY_PUBLIC_KEY_SETTING, key);
}

class RelayIdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        relay = makeKey(*dir, "relay");
        stranger = makeKey(*dir, "stranger");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void TearDown() override { setRelayKey(""); }

    static TempDir* dir;
    static OpensslKey relay;
    static OpensslKey stranger;
};
TempDir* RelayIdentityTest::dir = nullptr;
OpensslKey RelayIdentityTest::relay;
OpensslKey RelayIdentityTest::stranger;

TEST_F(RelayIdentityTest, TheRelaysSignatureOfTheSignStringVerifiesUnderTheConfiguredKeyOnly)
{
    ASSERT_EQ(584u, relay.publicHex.size());
    const std::string signString = Util::generateUUID().toString();
    const std::string signature = opensslSign(*dir, relay, signString);
    setRelayKey(relay.publicHex);

    EXPECT_TRUE(RelayIdentity::verifySignature(signString, signature));
    // Another key's signature, or the signature of another text, proves nothing.
    EXPECT_FALSE(
        RelayIdentity::verifySignature(signString, opensslSign(*dir, stranger, signString)));
    EXPECT_FALSE(RelayIdentity::verifySignature(Util::generateUUID().toString(), signature));
    // Nor does a signature of any other form.
    for (const std::string& bad : {std::string(), std::string("zz"), signature.substr(2),
                                   signature + "00", std::string(512, 'G')}) {
        SCOPED_TRACE(bad.substr(0, 8));
        EXPECT_FALSE(RelayIdentity::verifySignature(signString, bad));
    }
}

TEST_F(RelayIdentityTest, NoRelayVerifiesWhileTheKeySettingIsEmptyOrNoKey)
{
    const std::string signString = Util::generateUUID().toString();
    const std::string signature = opensslSign(*dir, relay, signString);
    EXPECT_EQ("", Plugin::relayPublicKey());
    EXPECT_FALSE(RelayIdentity::verifySignature(signString, signature));

    setRelayKey("30820120 not a key");
    EXPECT_FALSE(RelayIdentity::verifySignature(signString, signature));
    setRelayKey(relay.publicHex.substr(0, 300));
    EXPECT_FALSE(RelayIdentity::verifySignature(signString, signature));
}

TEST(RelayIdentityRulesTest, ASaltNeedsTenCharacters)
{
    EXPECT_FALSE(RelayIdentity::acceptableSalt(""));
    EXPECT_FALSE(RelayIdentity::acceptableSalt("123456789"));
    EXPECT_TRUE(RelayIdentity::acceptableSalt("1234567890"));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

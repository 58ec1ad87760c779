/*
 * Checks RSA signatures over SHA-1 by setting our code against the openssl program in both
 * directions: it reads our keys and verifies our signature, and we verify and reproduce its own.
 * Our side handles keys and signatures as hex texts, openssl as binary files, so fromHex stands
 * before each file written for it and toHex after each one read back. The tests share one key
 * pair, made before the first of them, but each has its own folder. The last two tests separate a
 * signature that does not match, which gives false, from a key that cannot be decoded, which
 * throws.
 */
#include "orvane/util/SignatureVerifier.h"

#include "support/TestSupport.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using Orvane::Test::TempDir;
using Orvane::Test::fromHex;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::toHex;
using Orvane::Test::writeFile;
using Orvane::Util::SignatureVerifier;

namespace {

// The characters pass through unsigned char because tolower is undefined for negative values,
// which a plain char may hold.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An empty text passes too, as all_of holds for an empty range, so this says nothing about the
// length.
bool isUpperHex(const std::string& s)
{
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); });
}

// One generated key pair for the whole suite: making 2048-bit keys is the slow part.
class SignatureVerifierTest : public ::testing::Test {
protected:
    // Runs once, before any fixture object exists, which is why the keys are static.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(SignatureVerifier::generateKeyPair(publicKey, privateKey));
    }
    static std::string publicKey;
    static std::string privateKey;
    // A new folder for each test, since the framework builds a new fixture object every time;
    // files such as pub.der never meet those of another test.
    TempDir dir;
};
std::string SignatureVerifierTest::publicKey;
std::string SignatureVerifierTest::privateKey;

// The line end is part of the signed bytes; one test below cuts it off to show that it counts.
const std::string kText = "<manifest name=\"sync\" version=\"1.2.0\"/>\n";

}  // namespace

TEST_F(SignatureVerifierTest, KeyTextsHaveTheirFixedForm)
{
    // 584 digits are 292 bytes. The beginning 30 82 01 20 says the same: a sequence of 0x0120 =
    // 288 bytes after a header of 4.
    EXPECT_EQ(584u, publicKey.size());
    EXPECT_EQ("30820120", publicKey.substr(0, 8));
    EXPECT_TRUE(isUpperHex(publicKey));
    EXPECT_TRUE(isUpperHex(privateKey));

    std::string signature;
    ASSERT_TRUE(SignatureVerifier::generateSignature(kText, privateKey, signature));
    // A signature is as long as the modulus: 2048 bits are 256 bytes, or 512 digits.
    EXPECT_EQ(512u, signature.size());
    EXPECT_TRUE(isUpperHex(signature));
}

TEST_F(SignatureVerifierTest, OpensslReadsOurKeys)
{
    writeFile(dir.file("pub.der"), fromHex(publicKey));
    writeFile(dir.file("priv.der"), fromHex(privateKey));

    auto pub = runTool("openssl", {"pkey", "-pubin", "-inform", "DER", "-in", dir.file("pub.der"),
                                   "-noout", "-text"});
    ASSERT_EQ(0, pub.exitCode) << pub.err;
    EXPECT_NE(std::string::npos, pub.out.find("Public-Key: (2048 bit)")) << pub.out;
    // Our generated keys use the exponent 17; the pair made by openssl below shows that others are
    // accepted.
    EXPECT_NE(std::string::npos, pub.out.find("Exponent: 17 (0x11)")) << pub.out;

    // The private key is PKCS #8, and its public half is exactly our public key text.
    auto priv = runTool("openssl", {"pkey", "-inform", "DER", "-in", dir.file("priv.der"),
                                    "-pubout", "-outform", "DER", "-out", dir.file("derived.der")});
    ASSERT_EQ(0, priv.exitCode) << priv.err;
    // Equal texts mean more than equal numbers: the DER encoding around the modulus and exponent
    // has to agree byte for byte.
    EXPECT_EQ(publicKey, toHex(readFile(dir.file("derived.der"))));
    auto check = runTool(
        "openssl", {"pkey", "-inform", "DER", "-in", dir.file("priv.der"), "-check", "-noout"});
    EXPECT_EQ(0, check.exitCode) << check.err;
}

TEST_F(SignatureVerifierTest, OpensslVerifiesOurSignature)
{
    std::string signature;
    SignatureVerifier::generateSignature(kText, privateKey, signature);
    writeFile(dir.file("pub.der"), fromHex(publicKey));
    writeFile(dir.file("text"), kText);
    writeFile(dir.file("sig"), fromHex(signature));

    auto ok = runTool("openssl", {"dgst", "-sha1", "-verify", dir.file("pub.der"), "-keyform",
                                  "DER", "-signature", dir.file("sig"), dir.file("text")});
    EXPECT_EQ(0, ok.exitCode) << ok.out << ok.err;
    EXPECT_NE(std::string::npos, ok.out.find("Verified OK"));

    // The signature covers the bytes as given: no terminator is added or removed.
    writeFile(dir.file("text"), kText.substr(0, kText.size() - 1));
    auto bad = runTool("openssl", {"dgst", "-sha1", "-verify", dir.file("pub.der"), "-keyform",
                                   "DER", "-signature", dir.file("sig"), dir.file("text")});
    EXPECT_NE(0, bad.exitCode) << bad.out;
}

TEST_F(SignatureVerifierTest, WeCheckOpensslSignaturesAndKeys)
{
    // A key pair (exponent 65537) and a signature made by openssl alone.
    ASSERT_EQ(0, runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                     "rsa_keygen_bits:2048", "-out", dir.file("priv.pem")})
                     .exitCode);
    // The generated key is a PEM file; this turns it into unencrypted PKCS #8 in DER, the form our
    // side takes once it is written as hex.
    ASSERT_EQ(0, runTool("openssl", {"pkcs8", "-topk8", "-nocrypt", "-in", dir.file("priv.pem"),
                                     "-outform", "DER", "-out", dir.file("priv.der")})
                     .exitCode);
    ASSERT_EQ(0, runTool("openssl", {"pkey", "-inform", "DER", "-in", dir.file("priv.der"),
                                     "-pubout", "-outform", "DER", "-out", dir.file("pub.der")})
                     .exitCode);
    writeFile(dir.file("text"), kText);
    ASSERT_EQ(0, runTool("openssl", {"dgst", "-sha1", "-sign", dir.file("priv.der"), "-keyform",
                                     "DER", "-out", dir.file("sig"), dir.file("text")})
                     .exitCode);
    const std::string theirPublic = toHex(readFile(dir.file("pub.der")));
    const std::string theirPrivate = toHex(readFile(dir.file("priv.der")));
    const std::string theirSignature = toHex(readFile(dir.file("sig")));

    EXPECT_TRUE(SignatureVerifier::verifySignature(kText, theirSignature, theirPublic));
    EXPECT_FALSE(SignatureVerifier::verifySignature(kText + " ", theirSignature, theirPublic));
    // A sound key that did not make the signature gives false and no exception.
    EXPECT_FALSE(SignatureVerifier::verifySignature(kText, theirSignature, publicKey));

    // PKCS #1 v1.5 is deterministic: signing with their key gives their signature.
    std::string ours;
    SignatureVerifier::generateSignature(kText, theirPrivate, ours);
    // The comparison also needs the same case of the hex digits, so our output has to match what
    // toHex writes.
    EXPECT_EQ(theirSignature, ours);
}

TEST_F(SignatureVerifierTest, VerdictsOnChangedInputs)
{
    std::string signature;
    SignatureVerifier::generateSignature(kText, privateKey, signature);

    struct Case {
        const char* what;
        std::string text, signature, key;
        bool valid;
    };
    std::string flippedText = kText;
    // Flips the lowest bit of the fourth byte, turning the n of "manifest" into o; the length
    // stays the same.
    flippedText[3] ^= 0x01;
    std::string flippedSignature = signature;
    // The changed character is still a hex digit, so the signature decodes to 256 bytes and fails
    // on its value, not on its form.
    flippedSignature[100] = flippedSignature[100] == '0' ? '1' : '0';
    // A signature of the wrong length, 255 or 257 bytes or none at all, is simply invalid and
    // raises nothing. The case of the hex digits does not matter on input.
    const Case cases[] = {
        {"as made", kText, signature, publicKey, true},
        {"lower-case hex", kText, lower(signature), lower(publicKey), true},
        {"one byte of the text changed", flippedText, signature, publicKey, false},
        {"one digit of the signature changed", kText, flippedSignature, publicKey, false},
        {"510 characters (255 bytes)", kText, signature.substr(0, 510), publicKey, false},
        {"one byte too many", kText, signature + "00", publicKey, false},
        {"empty signature", kText, "", publicKey, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, SignatureVerifier::verifySignature(c.text, c.signature, c.key))
            << c.what;

    std::string fromLowerKey;
    SignatureVerifier::generateSignature(kText, lower(privateKey), fromLowerKey);
    // A key in small letters gives the same signature, still written in capitals.
    EXPECT_EQ(signature, fromLowerKey);
}

// Callers have two failures to handle: verifySignature returns false for a wrong signature but
// lets the decoding exception through for a broken key.
TEST_F(SignatureVerifierTest, KeysThatAreNotDerKeysRaiseDecodingErrors)
{
    std::string signature;
    SignatureVerifier::generateSignature(kText, privateKey, signature);
    EXPECT_THROW(SignatureVerifier::verifySignature(kText, signature, "not a key"),
                 CryptoPP::Exception);
    // 300 digits are 150 bytes, while the header still announces 288 to follow.
    EXPECT_THROW(SignatureVerifier::verifySignature(kText, signature, publicKey.substr(0, 300)),
                 CryptoPP::Exception);
    // A private key where a public key belongs, and the other way round.
    EXPECT_THROW(SignatureVerifier::verifySignature(kText, signature, privateKey),
                 CryptoPP::Exception);
    std::string out;
    EXPECT_THROW(SignatureVerifier::generateSignature(kText, publicKey, out), CryptoPP::Exception);
}

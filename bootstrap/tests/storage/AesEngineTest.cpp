/*
 * Checks the AES engine against published vectors, against the openssl tool and against itself. An
 * engine is first set up by init() with a mode, a direction, a key, a key length code and an
 * optional vector. After that the block calls take and return lengths in bits, while the padded
 * calls take and return lengths in bytes; negative results are error codes. The blocks() helper
 * sets up a fresh engine for each call, and the last test uses it as the yardstick for one engine
 * that is set up again and again.
 */
#include "storage/AesEngine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Storage::AesEngine;
using Orvane::Test::fromHex;
using Orvane::Test::toHex;

namespace {

// The pointer leads into the string's own storage, so it is valid only while that string lives
// unchanged.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs whole blocks through an engine set up with the parameters; "" when init failed.
std::string blocks(int mode, int direction, const std::string& key, int keyLength,
                   const std::string& vector, const std::string& input)
{
    AesEngine aes;
    // An empty vector text is passed on as a null pointer, which lets ECB callers simply give "".
    if (aes.init(mode, direction, bytes(key), keyLength,
                 vector.empty() ? nullptr : bytes(vector)) != 0)
        return "";
    std::string out(input.size(), '\0');
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    int bits = direction == AesEngine::Encrypt
                   ? aes.blockEncrypt(bytes(input), static_cast<int>(input.size() * 8), o)
                   : aes.blockDecrypt(bytes(input), static_cast<int>(input.size() * 8), o);
    // The division drops a partial block: 64 bytes give 64 / 16 * 128 = 512 bits, and 20 bytes
    // would give 128. The result is upper-case hex, so expected texts must be upper case too.
    EXPECT_EQ(bits, static_cast<int>(input.size() / 16 * 128));
    return toHex(out);
}

const std::string Sp800Key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string Sp800Vector = fromHex("000102030405060708090a0b0c0d0e0f");
// Four blocks, 64 bytes in all. The blanks in the hex text only separate groups and add no data.
const std::string Sp800Plain =
    fromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

}  // namespace

// FIPS-197 appendix C: one block under 128-, 192- and 256-bit keys.
TEST(AesEngine, Fips197ExampleVectors)
{
    struct Case {
        // A code for the key size and not a number of bytes; other tests here pass 0, 1 and 2 for
        // keys of 16, 24 and 32 bytes.
        int keyLength;
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {AesEngine::Key16Bytes, "000102030405060708090a0b0c0d0e0f",
         "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {AesEngine::Key24Bytes, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {AesEngine::Key32Bytes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8EA2B7CA516745BFEAFC49904B496089"}};
    const std::string plain = fromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyLength);
        std::string key = fromHex(c.key);
        EXPECT_EQ(blocks(AesEngine::ECB, AesEngine::Encrypt, key, c.keyLength, "", plain),
                  c.cipher);
        EXPECT_EQ(
            blocks(AesEngine::ECB, AesEngine::Decrypt, key, c.keyLength, "", fromHex(c.cipher)),
            toHex(plain));
    }
}

// SP 800-38A F.1.1/F.1.2 (ECB) and F.2.1/F.2.2 (CBC), four blocks in one call.
TEST(AesEngine, Sp800_38aEcbAndCbcVectors)
{
    const std::string ecb = "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"
                            "43B1CD7F598ECE23881B00E3ED0306887B0C785E27E8AD3F8223207104725DD4";
    // Each CBC block depends on the cipher block before it, so four blocks in one call also test
    // the chaining and not just the first use of the vector.
    const std::string cbc = "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"
                            "73BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC09120ECA307586E1A7";
    EXPECT_EQ(blocks(AesEngine::ECB, AesEngine::Encrypt, Sp800Key, 0, "", Sp800Plain), ecb);
    EXPECT_EQ(blocks(AesEngine::ECB, AesEngine::Decrypt, Sp800Key, 0, "", fromHex(ecb)),
              toHex(Sp800Plain));
    EXPECT_EQ(blocks(AesEngine::CBC, AesEngine::Encrypt, Sp800Key, 0, Sp800Vector, Sp800Plain),
              cbc);
    EXPECT_EQ(blocks(AesEngine::CBC, AesEngine::Decrypt, Sp800Key, 0, Sp800Vector, fromHex(cbc)),
              toHex(Sp800Plain));
}

// SP 800-38A F.3.1/F.3.2 give 16 bits of CFB1; the engine works in whole blocks, whose first
// 16 output bits depend only on the first 16 input bits.
TEST(AesEngine, Sp800_38aCfb1Vector)
{
    // The two known bytes are filled up to a whole block with 14 arbitrary ones, so only the first
    // four hex digits of the result can be compared with the published answer.
    std::string plain = fromHex("6bc1") + std::string(14, '\x5a');
    std::string cipher =
        blocks(AesEngine::CFB1, AesEngine::Encrypt, Sp800Key, 0, Sp800Vector, plain);
    EXPECT_EQ(cipher.substr(0, 4), "68B3");
    // CFB1 runs the cipher forwards both ways, so an encrypting engine may also decrypt.
    AesEngine aes;
    ASSERT_EQ(aes.init(AesEngine::CFB1, AesEngine::Encrypt, bytes(Sp800Key), 0, bytes(Sp800Vector)),
              0);
    std::string back(16, '\0');
    std::string raw = fromHex(cipher);
    EXPECT_EQ(aes.blockDecrypt(bytes(raw), 128, reinterpret_cast<unsigned char*>(&back[0])), 128);
    // Comparing the whole block also covers the 112 filler bits, for which there is no published
    // answer.
    EXPECT_EQ(back, plain);
}

// Padding is PKCS#7, the same as the openssl tool's default.
TEST(AesEngine, PaddedCbcMatchesOpensslTool)
{
    // Empty input, a partial block, an exact block and one byte short of two blocks.
    for (size_t length : {0u, 5u, 16u, 31u}) {
        SCOPED_TRACE(length);
        std::string plain(length, 'p');
        AesEngine aes;
        ASSERT_EQ(
            aes.init(AesEngine::CBC, AesEngine::Encrypt, bytes(Sp800Key), 0, bytes(Sp800Vector)),
            0);
        // Padding adds between 1 and 16 bytes, so 16 extra bytes are enough for every length.
        std::string out(length + 16, '\0');
        int written = aes.padEncrypt(bytes(plain), static_cast<int>(length),
                                     reinterpret_cast<unsigned char*>(&out[0]));
        // An exact block still gets a full block of padding: 16 bytes give (16 / 16 + 1) * 16 =
        // 32, while 0 and 5 give 16 and 31 gives 32.
        ASSERT_EQ(written, static_cast<int>((length / 16 + 1) * 16));
        out.resize(written);
        // With -K and -iv the tool takes the raw key and vector, so no password derivation and no
        // salt header enter the output.
        auto tool = Orvane::Test::runTool(
            "openssl", {"enc", "-aes-128-cbc", "-K", toHex(Sp800Key), "-iv", toHex(Sp800Vector)},
            plain);
        EXPECT_EQ(toHex(out), toHex(tool.out));

        AesEngine back;
        ASSERT_EQ(
            back.init(AesEngine::CBC, AesEngine::Decrypt, bytes(Sp800Key), 0, bytes(Sp800Vector)),
            0);
        // The buffer has the padded size, because the plain length is known only after the padding
        // has been read. The comparison then looks at the first bytes only.
        std::string plainAgain(out.size(), '\0');
        EXPECT_EQ(
            back.padDecrypt(bytes(out), written, reinterpret_cast<unsigned char*>(&plainAgain[0])),
            static_cast<int>(length));
        EXPECT_EQ(plainAgain.substr(0, length), plain);
    }
}

TEST(AesEngine, ReturnCodes)
{
    // The key bytes also serve as input data here, since only the return codes matter.
    const unsigned char* key = bytes(Sp800Key);
    unsigned char out[48];
    AesEngine aes;
    EXPECT_EQ(aes.blockEncrypt(key, 128, out), AesEngine::RESULT_NOT_INITIALIZED);
    EXPECT_EQ(aes.padDecrypt(key, 16, out), AesEngine::RESULT_NOT_INITIALIZED);
    // One wrong argument at a time, each with its own code: mode, direction, key length code and a
    // null key.
    EXPECT_EQ(aes.init(3, 0, key, 0), -1);
    EXPECT_EQ(aes.init(0, 2, key, 0), -2);
    EXPECT_EQ(aes.init(0, 0, key, 3), -3);
    EXPECT_EQ(aes.init(0, 0, nullptr, 0), -4);
    EXPECT_EQ(aes.blockEncrypt(key, 128, out), -5) << "a failed init leaves it uninitialised";

    // The vector is left out, which init() accepts for CBC as well.
    ASSERT_EQ(aes.init(AesEngine::CBC, AesEngine::Encrypt, key, 0), 0);
    EXPECT_EQ(aes.blockDecrypt(key, 128, out), -6);
    EXPECT_EQ(aes.padDecrypt(key, 16, out), -6);
    // 200 bits contain one block of 128; the remaining 72 are not processed.
    EXPECT_EQ(aes.blockEncrypt(key, 200, out), 128) << "only whole blocks";

    ASSERT_EQ(aes.init(AesEngine::CBC, AesEngine::Decrypt, key, 0), 0);
    EXPECT_EQ(aes.blockEncrypt(key, 128, out), -6);
    // For the wrong direction padEncrypt answers -5, where the other three calls answer -6.
    EXPECT_EQ(aes.padEncrypt(key, 5, out), -5);
    EXPECT_EQ(aes.padDecrypt(key, 15, out), -7) << "not a multiple of 16";
    // A block whose decryption does not end in valid padding.
    unsigned char cipher[16];
    AesEngine enc;
    ASSERT_EQ(enc.init(AesEngine::CBC, AesEngine::Encrypt, key, 0), 0);
    // Valid padding ends in a byte from 1 to 16, and this block ends in 0. It is encrypted with
    // blockEncrypt, which adds no padding of its own, so decryption meets exactly these zero
    // bytes.
    std::string badPadding(16, '\0');
    ASSERT_EQ(enc.blockEncrypt(bytes(badPadding), 128, cipher), 128);
    EXPECT_EQ(aes.padDecrypt(cipher, 16, out), -7);

    ASSERT_EQ(aes.init(AesEngine::CFB1, AesEngine::Encrypt, key, 0), 0);
    // Padded calls are refused in CFB1, with the same -1 that init() gives for an unknown mode.
    EXPECT_EQ(aes.padEncrypt(key, 5, out), -1);
}

// One engine used for call after call (as a page codec uses its own) answers what a fresh
// engine answers, whether key, vector, direction or mode changes between calls or not.
TEST(AesEngine, ReusedEngineMatchesFreshEngines)
{
    const std::string otherKey = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string otherVector = fromHex("f0e0d0c0b0a090807060504030201000");
    // Two 16-byte keys joined make the 32-byte key, and its first 24 bytes serve as the middle
    // size.
    const std::string longKey = Sp800Key + otherKey;
    struct Call {
        int mode;
        int direction;
        std::string key;
        int keyLength;
        std::string vector;
    };
    // The order is what matters here. From one entry to the next first nothing changes, then the
    // vector, the key, the direction and the vector again; mode and key length follow, and the
    // last entry returns to the first. Anything an engine wrongly kept from an earlier set-up
    // would show as a different result.
    const Call calls[] = {
        {AesEngine::CBC, AesEngine::Decrypt, Sp800Key, 0, Sp800Vector},
        {AesEngine::CBC, AesEngine::Decrypt, Sp800Key, 0, Sp800Vector},
        {AesEngine::CBC, AesEngine::Decrypt, Sp800Key, 0, otherVector},
        {AesEngine::CBC, AesEngine::Decrypt, otherKey, 0, otherVector},
        {AesEngine::CBC, AesEngine::Encrypt, otherKey, 0, otherVector},
        {AesEngine::CBC, AesEngine::Encrypt, otherKey, 0, Sp800Vector},
        {AesEngine::ECB, AesEngine::Encrypt, otherKey, 0, ""},
        {AesEngine::ECB, AesEngine::Encrypt, otherKey, 0, ""},
        {AesEngine::CFB1, AesEngine::Encrypt, otherKey, 0, Sp800Vector},
        {AesEngine::CFB1, AesEngine::Decrypt, otherKey, 0, Sp800Vector},
        {AesEngine::CBC, AesEngine::Encrypt, longKey, 2, Sp800Vector},
        {AesEngine::CBC, AesEngine::Encrypt, longKey.substr(0, 24), 1, Sp800Vector},
        {AesEngine::CBC, AesEngine::Decrypt, Sp800Key, 0, Sp800Vector},
    };
    AesEngine aes;
    for (const Call& call : calls) {
        // The pointer difference is the entry's index, so a failure names the call it belongs to.
        SCOPED_TRACE(std::to_string(&call - calls));
        ASSERT_EQ(aes.init(call.mode, call.direction, bytes(call.key), call.keyLength,
                           call.vector.empty() ? nullptr : bytes(call.vector)),
                  0);
        std::string out(Sp800Plain.size(), '\0');
        unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
        const int bits = static_cast<int>(Sp800Plain.size() * 8);
        // The plain text is the input for both directions. Decrypting it yields no meaningful
        // text, but only agreement with a fresh engine counts.
        ASSERT_EQ(bits, call.direction == AesEngine::Encrypt
                            ? aes.blockEncrypt(bytes(Sp800Plain), bits, o)
                            : aes.blockDecrypt(bytes(Sp800Plain), bits, o));
        EXPECT_EQ(
            blocks(call.mode, call.direction, call.key, call.keyLength, call.vector, Sp800Plain),
            toHex(out));
    }
    // Padded calls between block calls on the same key.
    ASSERT_EQ(aes.init(AesEngine::CBC, AesEngine::Encrypt, bytes(Sp800Key), 0), 0);
    unsigned char padded[32];
    // Five bytes are padded to one block, so 16 is returned.
    ASSERT_EQ(16, aes.padEncrypt(bytes(Sp800Plain), 5, padded));
    // Only the direction changes while the key stays. If the engine went on with its encrypting
    // state, the five bytes would not come back.
    ASSERT_EQ(aes.init(AesEngine::CBC, AesEngine::Decrypt, bytes(Sp800Key), 0), 0);
    unsigned char plain[32];
    ASSERT_EQ(5, aes.padDecrypt(padded, 16, plain));
    EXPECT_EQ(Sp800Plain.substr(0, 5), std::string(reinterpret_cast<char*>(plain), 5));
}

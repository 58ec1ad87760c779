/*
 * Holds the MD5 and RC4 primitives to published test vectors. Both tests walk a table, run the
 * primitive on raw byte buffers and compare the result as upper-case hex text, naming the failing
 * input.
 */
#include "storage/CodecPrimitives.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Test::fromHex;
using Orvane::Test::toHex;
namespace Primitives = Orvane::Storage::CodecPrimitives;

// RFC 1321, appendix A.5.
TEST(CodecPrimitives, Md5Rfc1321Suite)
{
    const std::pair<std::string, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"}};
    for (const auto& c : cases) {
        unsigned char digest[16];
        Primitives::md5(c.first.data(), c.first.size(), digest);
        // The digest is raw bytes and may contain zeros, so its length of 16 is given rather than
        // found.
        EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(digest), 16)), c.second) << c.first;
    }
}

// RFC 6229: keystream of the 40-bit and the 128-bit test keys at several offsets.
TEST(CodecPrimitives, Rc4Rfc6229Keystream)
{
    struct Case {
        const char* key;
        size_t offset;
        const char* stream;
    };
    const Case cases[] = {
        {"0102030405", 0, "B2396305F03DC027CCC3524A0A1118A8"},
        {"0102030405", 16, "6982944F18FC82D589C403A47A0D0919"},
        {"0102030405", 240, "28CB1132C96CE286421DCAADB8B69EAE"},
        {"0102030405", 256, "1CFCF62B03EDDB641D77DFCF7F8D8C93"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9AC7CC9A609D1EF7B2932899CDE41B97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248C4959014126A6E8A84F11D1A9E1C"}};
    for (const Case& c : cases) {
        std::string key = fromHex(c.key);
        // XOR with zero bytes leaves the keystream itself. The buffer starts at stream position 0
        // because the listed offset is reached by running the cipher up to it: offset 240 needs
        // 256 bytes, of which the last 16 are compared.
        std::string data(c.offset + 16, '\0');
        auto* p = reinterpret_cast<unsigned char*>(&data[0]);
        // Source and destination are the same buffer, so rc4 must also work in place.
        Primitives::rc4(reinterpret_cast<const unsigned char*>(key.data()), key.size(), p, p,
                        data.size());
        EXPECT_EQ(toHex(data.substr(c.offset)), c.stream) << c.key << " @" << c.offset;
    }
}

/*
 * Tests page encryption directly on buffers, without a database. Derived keys, page keys and page
 * vectors are compared with the output of a separate oracle program; the other tests check the
 * codec against itself, through round trips, copies and partial decryption. A codec encrypts only
 * after SetKey, and each call needs the page number, because the result depends on it.
 */
#include "storage/PageCodec.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Storage::PageCodec;
using Orvane::Test::codecOracle;
using Orvane::Test::fromHex;
using Orvane::Test::toHex;

namespace {

// Passes the length along with the bytes, so keys that contain a zero byte are used whole. The
// result is the 16 raw bytes of the key, not text.
std::string derive(const std::string& key)
{
    unsigned char out[16];
    PageCodec::DeriveKey(key.data(), static_cast<int>(key.size()), out);
    return std::string(reinterpret_cast<char*>(out), 16);
}

// Repeatable content: page(7) starts with 7, 38, 69. As 31 is odd, the values run through all 256
// bytes before they repeat, so neighbouring cipher blocks differ in plain text.
std::string page(int seed, size_t size = 4096)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return data;
}

// Gives write access to the string's own bytes, so codec calls change it in place. The pointer
// holds only until the string is resized.
unsigned char* raw(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

}  // namespace

TEST(PageCodec, DeriveKeyMatchesOracle)
{
    // The lengths 31, 32 and 70 lie below, at and above the 32 bytes that count. The third key has
    // bytes above 127 and a zero inside, hence its explicit length of 10.
    const std::string keys[] = {"",
                                "password",
                                std::string("p\xc3\xa4ssw\0rd\xff", 10),
                                std::string(31, 'k'),
                                std::string(32, 'k'),
                                std::string(70, 'x')};
    // All keys go to the oracle in one run, and it prints one line for each in the same order.
    std::vector<std::string> args{"derive"};
    std::string expected;
    for (const std::string& key : keys) {
        args.push_back(toHex(key));
        expected += toHex(derive(key)) + "\n";
    }
    auto oracle = codecOracle(args);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(expected, oracle.out);
}

TEST(PageCodec, OnlyTheFirst32KeyBytesCount)
{
    std::string common(32, 'c');
    EXPECT_EQ(derive(common + "first tail"), derive(common + "another"));
    EXPECT_EQ(derive(common + "tail"), derive(common));
    // The two keys differ only in byte 32, which shows that the last byte within the limit still
    // matters.
    EXPECT_NE(derive(std::string(31, 'c') + "x"), derive(common));
}

TEST(PageCodec, PageKeyAndVectorMatchOracle)
{
    const std::string dbKey = fromHex("00112233445566778899AABBCCDDEEFF");
    std::vector<std::string> args{"page", toHex(dbKey)};
    std::string expected;
    for (unsigned int n : {1u, 2u, 52773u, 52774u, 262145u, 2147483646u}) {
        unsigned char key[16];
        unsigned char vector[16];
        PageCodec::PageKey(reinterpret_cast<const unsigned char*>(dbKey.data()), n, key);
        PageCodec::PageVector(n, vector);
        // Each number adds one argument and one expected line, the page key and the vector in hex
        // with a space between.
        args.push_back(std::to_string(n));
        expected += toHex(std::string(reinterpret_cast<char*>(key), 16)) + " " +
                    toHex(std::string(reinterpret_cast<char*>(vector), 16)) + "\n";
    }
    auto oracle = codecOracle(args);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(expected, oracle.out);
}

TEST(PageCodec, PagesRoundTripAndDifferPerPage)
{
    PageCodec codec;
    codec.SetKey("secret", 6);
    ASSERT_TRUE(codec.IsEncrypted());
    const std::string plain = page(7);
    std::string onPage3 = plain;
    std::string onPage4 = plain;
    codec.EncryptPage(3, raw(onPage3), 4096);
    codec.EncryptPage(4, raw(onPage4), 4096);
    EXPECT_NE(onPage3, plain);
    EXPECT_NE(onPage3, onPage4) << "the same content must not encrypt alike on two pages";
    codec.DecryptPage(3, raw(onPage3), 4096);
    EXPECT_EQ(onPage3, plain);
    // Page 4's cipher text is decrypted here with page 3's number, so the wrong page key and
    // vector apply.
    codec.DecryptPage(3, raw(onPage4), 4096);
    EXPECT_NE(onPage4, plain) << "a page decrypted as another page stays noise";
}

TEST(PageCodec, EncryptCopyLeavesTheSourceAlone)
{
    PageCodec codec;
    codec.SetKey("secret", 6);
    const std::string plain = page(1, 1024);
    const unsigned char* copy =
        codec.EncryptCopy(9, reinterpret_cast<const unsigned char*>(plain.data()), 1024);
    // Copied into a string before the codec is used again, so the comparison does not depend on
    // how long the returned bytes stay valid.
    std::string encrypted(reinterpret_cast<const char*>(copy), 1024);
    std::string inPlace = plain;
    codec.EncryptPage(9, raw(inPlace), 1024);
    EXPECT_EQ(encrypted, inPlace);
    EXPECT_EQ(plain, page(1, 1024));

    PageCodec plainCodec;
    EXPECT_FALSE(plainCodec.IsEncrypted());
    // Compares addresses, not contents: without a key the source pointer itself comes back and no
    // copy is made.
    EXPECT_EQ(plainCodec.EncryptCopy(9, reinterpret_cast<const unsigned char*>(plain.data()), 1024),
              reinterpret_cast<const unsigned char*>(plain.data()));
}

// Any run of cipher blocks decrypts alone, given the block before it.
TEST(PageCodec, DecryptPartMatchesWholePage)
{
    PageCodec codec;
    codec.SetKey("k", 1);
    const std::string plain = page(3);
    std::string cipher = plain;
    codec.EncryptPage(1, raw(cipher), 4096);
    // Offset 0 has no block before it and passes null. Offset 96 takes cipher bytes 80 to 95 as
    // the previous block and decrypts 96 to 143. Offset 4080 is the last block, where min(48, 16)
    // leaves 16 bytes.
    for (int offset : {0, 16, 96, 4080}) {
        std::string part = cipher.substr(offset, std::min(48, 4096 - offset));
        std::string previous = offset ? cipher.substr(offset - 16, 16) : std::string();
        codec.DecryptPart(
            1, offset, offset ? reinterpret_cast<const unsigned char*>(previous.data()) : nullptr,
            raw(part), static_cast<int>(part.size()));
        EXPECT_EQ(part, plain.substr(offset, part.size())) << offset;
    }
}

TEST(PageCodec, CopyKeepsKeys)
{
    PageCodec codec;
    codec.SetKey("secret", 6);
    // The copy gets no SetKey of its own; equal cipher text below shows that it took over the key
    // itself and not just the flags.
    PageCodec copy(codec);
    EXPECT_TRUE(copy.IsEncrypted());
    EXPECT_TRUE(copy.HasReadKey());
    EXPECT_TRUE(copy.HasWriteKey());
    std::string a = page(5);
    std::string b = a;
    codec.EncryptPage(2, raw(a), 4096);
    copy.EncryptPage(2, raw(b), 4096);
    EXPECT_EQ(a, b);
}

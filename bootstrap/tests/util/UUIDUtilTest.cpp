/*
 * Checks string-derived UUIDs against an independent md5sum run, and random UUIDs for version,
 * variant and repeats, also with four threads generating at once.
 */
#include "orvane/util/UUIDUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace U = Orvane::Util;

TEST(UUIDUtilTest, CreateUUIDFromStringIsTheMD5DigestInUUIDForm)
{
    for (const std::string text : {"", "a", "group-1234@example", "Ünïcode ✓", "x\ny"}) {
        // md5sum prints the digest before the file name, so the first 32 characters are the hex
        // digits.
        std::string md5 = Orvane::Test::runTool("md5sum", {}, text).out.substr(0, 32);
        // Cut as 8-4-4-4-12 with no version bits put in: "a" gives
        // 0cc175b9-c0f1-b6a8-31c3-99e269772661.
        std::string expected = md5.substr(0, 8) + "-" + md5.substr(8, 4) + "-" + md5.substr(12, 4) +
                               "-" + md5.substr(16, 4) + "-" + md5.substr(20);
        EXPECT_EQ(expected, U::createUUIDFromString(text).toString()) << text;
        EXPECT_EQ(U::createUUIDFromString(text), U::createUUIDFromString(text));
    }
}

TEST(UUIDUtilTest, GenerateUUIDGivesRandomVersion4UUIDs)
{
    Poco::UUID previous = U::generateUUID();
    for (int i = 0; i < 100; ++i) {
        Poco::UUID next = U::generateUUID();
        EXPECT_NE(previous, next);
        EXPECT_EQ(Poco::UUID::UUID_RANDOM, next.version());
        EXPECT_EQ(2, next.variant());  // RFC 4122
        previous = next;
    }
}

TEST(UUIDUtilTest, GenerateUUIDFromManyThreadsNeverRepeats)
{
    std::vector<std::vector<Poco::UUID>> made(4);
    std::vector<std::thread> threads;
    // Each thread fills its own vector, so no lock is needed; made is not resized, which keeps the
    // captured references valid.
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < 200; ++i) list.push_back(U::generateUUID());
        });
    for (auto& t : threads) t.join();
    std::set<Poco::UUID> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    // 4 x 200 = 800; the set drops duplicates, so a single repeat would leave 799.
    EXPECT_EQ(800u, all.size());
}

/*
 * Checks when cache entries expire, what drops them, and that concurrent use loses none. Time
 * comes from a ManualClock created before the cache, so the tests step to the exact microsecond of
 * expiry without waiting.
 */
#include "orvane/util/ExpireCache.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using Orvane::Util::ExpireCache;
using Orvane::Util::ManualClock;

namespace {
// The clock advances in microseconds, while the cache takes its lifetime in milliseconds.
const Poco::Timestamp::TimeDiff second = 1000000;
}

TEST(ExpireCacheTest, AnEntryLivesItsTimeFromAdditionAndReadsDoNotExtendIt)
{
    ManualClock clock;
    ExpireCache<std::string, int> cache(60000);
    cache.add("a", 1);

    clock.advance(30 * second);
    ASSERT_TRUE(cache.has("a"));
    ASSERT_FALSE(cache.get("a").isNull());
    EXPECT_EQ(1, *cache.get("a"));

    // One microsecond short of 60 s; the reads at 30 s have not moved the end.
    clock.advance(30 * second - 1);
    EXPECT_TRUE(cache.has("a"));
    EXPECT_EQ(1u, cache.size());

    clock.advance(1);  // exactly 60 s after the addition
    EXPECT_FALSE(cache.has("a"));
    EXPECT_TRUE(cache.get("a").isNull());
    EXPECT_EQ(0u, cache.size());
}

TEST(ExpireCacheTest, AddingAgainRestartsTheLife)
{
    ManualClock clock;
    ExpireCache<std::string, int> cache(1000);
    cache.add("a", 1);
    clock.advance(second / 2);
    cache.add("a", 2);
    // Now 1,000,001 microseconds after the first addition but only 500,001 after the second, so
    // the entry lives only if adding restarted its time.
    clock.advance(second / 2 + 1);
    ASSERT_TRUE(cache.has("a"));
    EXPECT_EQ(2, *cache.get("a"));
    clock.advance(second / 2);
    EXPECT_FALSE(cache.has("a"));
}

TEST(ExpireCacheTest, AnAdditionDropsEveryExpiredEntryWhileHandedOutValuesLiveOn)
{
    ManualClock clock;
    ExpireCache<std::string, std::string> cache(1000);
    cache.add("old", "value");
    Poco::SharedPtr<std::string> held = cache.get("old");
    // One reference is the cache's, the other is `held`; the count falls to 1 once the cache lets
    // go.
    ASSERT_EQ(2, held.referenceCount());

    clock.advance(2 * second);
    cache.add("new", "other");  // drops "old" without anyone asking for it
    EXPECT_EQ(1, held.referenceCount());
    EXPECT_EQ("value", *held);
    EXPECT_EQ(std::set<std::string>{"new"}, cache.getAllKeys());
}

TEST(ExpireCacheTest, RemoveAndClearForgetEntries)
{
    ManualClock clock;
    ExpireCache<int, bool> cache;  // ten minutes
    cache.add(1, true);
    cache.add(2, true);
    cache.remove(1);
    // Removing a key that was never added does nothing.
    cache.remove(3);
    EXPECT_FALSE(cache.has(1));
    EXPECT_TRUE(cache.has(2));
    clock.advance(600 * second - 1);
    EXPECT_TRUE(cache.has(2));
    cache.clear();
    EXPECT_EQ(0u, cache.size());
}

TEST(ExpireCacheTest, KeepsCountUnderConcurrentUse)
{
    ManualClock clock;
    ExpireCache<int, int> cache(1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 1000; ++i) {
                // Each thread adds its own 1000 keys, 0 to 3999 in all, and the clock stands still
                // meanwhile, so a size below 4000 would mean a lost addition.
                cache.add(t * 1000 + i, i);
                cache.get(t * 1000 + i / 2);
                cache.has(i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(4000u, cache.size());
    clock.advance(second);
    EXPECT_EQ(0u, cache.size());
}

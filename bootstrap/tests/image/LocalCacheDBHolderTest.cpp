/*
 * Checks how a holder maps folders to shared cache databases: how long it hands out the same
 * object, what expiry means for a caller still holding one, when two folder texts count as the
 * same key, and that the process has a single holder. The timing cases construct a ManualClock
 * before the holder and move it by hand, so nothing waits for real time.
 */
#include "support/TestSupport.h"

#include "orvane/image/LocalCacheDBHolder.h"
#include "orvane/image/LocalCacheDBHolderAccessor.h"
#include "support/ManualClock.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using Orvane::Data::OrvaneCacheDB;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using SystemCacheDBHolder = Orvane::System::LocalCacheDBHolder;
using Orvane::Test::TempDir;
using Orvane::Util::ManualClock;

namespace {
// Poco counts time differences in microseconds, so 600 * second is 600000000.
const Poco::Timestamp::TimeDiff second = 1000000;
}

TEST(LocalCacheDBHolderTest, AFolderKeepsItsDatabaseForTenMinutes)
{
    ManualClock clock;
    TempDir dir;
    SystemCacheDBHolder holder;
    const std::string folder = dir.file("new/pictures");
    Poco::SharedPtr<OrvaneCacheDB> first = holder.GetCacheDB(folder);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(Poco::File(folder + "/orvane.db").exists());

    clock.advance(600 * second - 1);
    EXPECT_EQ(first.get(), holder.GetCacheDB(folder).get());
    clock.advance(1);  // ten minutes after it was added; reads did not extend it
    Poco::SharedPtr<OrvaneCacheDB> second_ = holder.GetCacheDB(folder);
    // first is still held here, so its address cannot have been reused: differing pointers prove a
    // new object.
    EXPECT_NE(first.get(), second_.get());
    // The new entry has its own ten minutes, counted from its insertion, so 599 seconds later it
    // is still handed out.
    clock.advance(599 * second);
    EXPECT_EQ(second_.get(), holder.GetCacheDB(folder).get());
}

TEST(LocalCacheDBHolderTest, ADroppedDatabaseStaysUsableWhileHeld)
{
    ManualClock clock;
    TempDir dir;
    SystemCacheDBHolder holder;
    Poco::SharedPtr<OrvaneCacheDB> held = holder.GetCacheDB(dir.path());
    clock.advance(3600 * second);
    holder.GetCacheDB(dir.file("other"));  // an addition drops every expired entry
    const std::string bytes = "thumb";
    EXPECT_TRUE(held->addThumbImage(
        "a.jpg",
        RawDataPtr(
            new RawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true)),
        "m"));
    // The holder no longer has the old object; the new one sees the row because both work on the
    // same orvane.db.
    EXPECT_TRUE(holder.GetCacheDB(dir.path())->isThumbPresent("a.jpg", "m"));
}

TEST(LocalCacheDBHolderTest, TheKeyIsTheFolderTextAsGiven)
{
    TempDir dir;
    SystemCacheDBHolder holder;
    Poco::SharedPtr<OrvaneCacheDB> plain = holder.GetCacheDB(dir.path());
    Poco::SharedPtr<OrvaneCacheDB> slashed = holder.GetCacheDB(dir.path() + "/");
    EXPECT_NE(plain.get(), slashed.get());
    EXPECT_EQ(plain->getFolder(), slashed->getFolder());
    const std::string bytes = "t";
    ASSERT_TRUE(plain->addThumbImage(
        "a.jpg",
        RawDataPtr(
            new RawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true)),
        "m"));
    EXPECT_TRUE(slashed->isThumbPresent("a.jpg", "m"));  // the same file
}

TEST(LocalCacheDBHolderTest, TheProcessWideHolderIsMadeOnce)
{
    std::vector<SystemCacheDBHolder*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Orvane::LocalCacheDBHolder(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1u, std::set<SystemCacheDBHolder*>(seen.begin(), seen.end()).size());
    // Needed besides the set's size: eight null pointers would also collapse to one element.
    EXPECT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], Orvane::LocalCacheDBHolder());
}

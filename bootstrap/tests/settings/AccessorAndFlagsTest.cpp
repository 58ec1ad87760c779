/*
 * Checks state shared between threads: the three application flags, the Settings accessor and a
 * Settings object's values. The flag and accessor tests work on process-wide state, while the last
 * test builds its own Settings in a temporary folder. Worker threads only record what they saw,
 * and the main thread asserts after joining them.
 */
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(ApplicationFlagsTest, FalseAtLoadAndSeenOnEveryThreadOnceSet)
{
    // Holds only while nothing earlier in the process has set a flag, so the test also clears all
    // three before it ends.
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
    EXPECT_FALSE(Orvane::RequestApplicationRestart());
    EXPECT_FALSE(Orvane::ApplicationExiting());

    Orvane::RequestApplicationShutdown(true);
    bool seen = false;
    std::thread([&seen] { seen = Orvane::RequestApplicationShutdown(); }).join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(Orvane::RequestApplicationRestart());  // the flags are independent
    EXPECT_FALSE(Orvane::ApplicationExiting());

    Orvane::ApplicationExiting(true);
    Orvane::RequestApplicationRestart(true);
    EXPECT_TRUE(Orvane::ApplicationExiting());
    EXPECT_TRUE(Orvane::RequestApplicationRestart());

    // The setters store whatever they are given.
    Orvane::RequestApplicationShutdown(false);
    Orvane::RequestApplicationRestart(false);
    Orvane::ApplicationExiting(false);
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
}

TEST(SettingsAccessorTest, ThreadsCallingAtOnceShareOneInstance)
{
    // Holds the threads back until all eight exist, so that their calls overlap. Each writes its
    // own element of the presized vector, which needs no lock.
    std::atomic<bool> go(false);
    std::vector<Orvane::Misc::Settings*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = Orvane::Settings();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    std::set<Orvane::Misc::Settings*> distinct(seen.begin(), seen.end());
    ASSERT_EQ(1u, distinct.size());
    // Eight null pointers would also collapse to one distinct value, so the size check alone is
    // not enough.
    EXPECT_NE(nullptr, *distinct.begin());
    EXPECT_EQ(*distinct.begin(), Orvane::Settings());
}

// Readers on many threads while one thread replaces values and saves: each reader sees one
// of the written values, whole (ThreadSanitizer checks the locking).
TEST(SettingsConcurrencyTest, ReadersSeeWholeValuesWhileAWriterReplacesThem)
{
    Orvane::Test::TempDir dir;
    Orvane::Test::ScopedWorkingDir cwd(dir.path());
    Orvane::Misc::Settings settings;
    settings.getConfigEx()->init(dir.path(), -1, -1);

    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> stop(false);
    std::atomic<int> bad(0);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string value = settings.getSetting("WebAccess").getString();
                // "all" covers reads made before the first write. A mix such as 200 a's followed
                // by 100 b's equals none of the three and is counted.
                if (value != "all" && value != a && value != b) ++bad;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        settings.getConfigEx()->setValue("WebAccess", i % 2 ? a : b);
        // Saves six times, at i = 0, 50 and so on to 250, while the readers keep running.
        if (i % 50 == 0) settings.getConfigEx()->save();
    }
    stop = true;
    // The readers hold references to settings and the counters, so they must end before these go
    // out of scope.
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, bad.load());
}

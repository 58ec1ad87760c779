#include "orvane/platform/AllocatorSettings.h"
#include "orvane/platform/IdleMemory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using Orvane::Platform::AllocatorSettings;
using Orvane::Platform::IdleMemoryPolicy;

namespace {

const std::size_t MiB = 1024u * 1024u;

struct Tick {
    std::uint64_t nowMs;
    std::size_t inUse;
    std::size_t heldFree;
    bool returns;
};

struct Case {
    const char* name;
    std::vector<Tick> ticks;
};

}  // namespace

// The policy on a clock the test drives, one tick a second as the timer thread gives them.
TEST(IdleMemoryTest, FreeMemoryGoesBackOnceUseHasBeenSteadyForAWhile)
{
    const std::uint64_t quiet = IdleMemoryPolicy::QUIET_MS;
    const Case cases[] = {
        {"a burst, then idle: returned once, after the quiet time",
         {{0, 90 * MiB, 10 * MiB, false},
          {1000, 20 * MiB, 100 * MiB, false},
          {1000 + quiet - 1, 20 * MiB, 100 * MiB, false},
          {1000 + quiet, 20 * MiB, 100 * MiB, true},
          {2000 + quiet, 20 * MiB, 100 * MiB, false},
          {60000, 20 * MiB, 100 * MiB, false}}},
        {"work keeps use moving: nothing returned until it ends",
         {{0, 20 * MiB, 50 * MiB, false},
          {quiet / 2, 60 * MiB, 50 * MiB, false},
          {quiet, 25 * MiB, 90 * MiB, false},
          {quiet + quiet / 2, 70 * MiB, 50 * MiB, false},
          {3 * quiet, 70 * MiB, 50 * MiB, true}}},
        {"small moves of use still count as idle",
         {{0, 20 * MiB, 50 * MiB, false},
          {quiet / 2, 20 * MiB + MiB / 2, 50 * MiB, false},
          {quiet, 20 * MiB - MiB / 2, 50 * MiB, true}}},
        {"too little free memory to be worth it, until there is",
         {{0, 20 * MiB, MiB, false},
          {2 * quiet, 20 * MiB, MiB, false},
          {3 * quiet, 20 * MiB, 8 * MiB, true}}},
        {"returned again after the next burst",
         {{0, 20 * MiB, 50 * MiB, false},
          {quiet, 20 * MiB, 50 * MiB, true},
          {quiet + 1000, 80 * MiB, 5 * MiB, false},
          {quiet + 2000, 20 * MiB, 60 * MiB, false},
          {2 * quiet + 2000, 20 * MiB, 60 * MiB, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdleMemoryPolicy policy;
        for (const Tick& t : c.ticks) {
            SCOPED_TRACE(t.nowMs);
            EXPECT_EQ(t.returns, policy.tick(t.nowMs, t.inUse, t.heldFree));
        }
    }
}

#if defined(ORVANE_SANITIZER_ALLOCATOR) || defined(__SANITIZE_ADDRESS__) || \
    defined(__SANITIZE_THREAD__)
#define ORVANE_GLIBC_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_GLIBC_MALLOC 0
#endif
#endif
#ifndef ORVANE_GLIBC_MALLOC
#define ORVANE_GLIBC_MALLOC 1
#endif

// Returning free memory ignores the thresholds that otherwise keep a freed block.
TEST(IdleMemoryTest, ReturningFreeMemoryGivesBackWhatTheThresholdsKeep)
{
    if (!ORVANE_GLIBC_MALLOC) GTEST_SKIP() << "a sanitizer's allocator serves malloc";
    ASSERT_TRUE(AllocatorSettings::applyThresholds());
    const std::size_t size = 48 * MiB;
    char* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(nullptr, block);
    std::memset(block, 1, size);
    const std::size_t inUse = AllocatorSettings::figures().inUse;
    EXPECT_GE(inUse, size);
    std::free(block);
    EXPECT_GE(AllocatorSettings::figures().heldFree, size);
    AllocatorSettings::returnFreeMemory();
    EXPECT_LT(AllocatorSettings::figures().heldFree, size);
}

// Every thread's freed memory goes back, not only the main thread's: a worker thread's block
// is returned with the rest. In a process of its own, where no thread has a heap yet.
TEST(IdleMemoryTest, ReturningFreeMemoryReachesWhatAWorkerThreadFreed)
{
    if (!ORVANE_GLIBC_MALLOC) GTEST_SKIP() << "a sanitizer's allocator serves malloc";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::size_t size = 48 * MiB;
            const bool applied = AllocatorSettings::applyThresholds();
            std::thread worker([] {
                // Volatile, so that the compiler cannot drop the unobserved block.
                char* volatile block = static_cast<char*>(std::malloc(size));
                if (block != nullptr) std::memset(block, 1, size);
                std::free(block);
            });
            worker.join();
            // 1: settings refused; 2: the block was not freed into a heap; 3: not returned.
            if (!applied) std::_Exit(1);
            if (AllocatorSettings::figures().heldFree < size) std::_Exit(2);
            AllocatorSettings::returnFreeMemory();
            std::_Exit(AllocatorSettings::figures().heldFree < size ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

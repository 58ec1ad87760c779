#include "orvane/platform/AllocatorSettings.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

using Orvane::Platform::AllocatorSettings;

// Under AddressSanitizer or ThreadSanitizer the sanitizer's own allocator serves malloc, and
// glibc's thresholds and statistics say nothing about it.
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

TEST(AllocatorSettingsTest, LargeBlocksComeFromTheHeapAndStayForTheNextOne)
{
    if (!ORVANE_GLIBC_MALLOC) GTEST_SKIP() << "a sanitizer's allocator serves malloc";
    ASSERT_TRUE(AllocatorSettings::applyThresholds());
    const std::size_t size = 48u * 1024u * 1024u;  // a 12-megapixel picture's pixel buffer
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    char* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(nullptr, block);
    std::memset(block, 1, size);
    EXPECT_EQ(mappedBefore, mallinfo2().hblkhd);  // not a mapping of its own
    std::free(block);
    // Freed, it stays with the process rather than going back to the system.
    EXPECT_GE(mallinfo2().fordblks, size);
}

TEST(AllocatorSettingsTest, ThreadCachesAreAddedToTheEnvironmentsSettingsUnlessTheyAreThere)
{
    const std::string added = "glibc.malloc.tcache_count=" +
                              std::to_string(AllocatorSettings::THREAD_CACHE_BLOCKS);
    const struct {
        const char* current;
        std::string expected;
    } cases[] = {
        {nullptr, added},
        {"", added},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:" + added},
        {"glibc.malloc.tcache_count=7", ""},
        {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", ""},
        {"glibc.malloc.tcache_count_x=1", "glibc.malloc.tcache_count_x=1:" + added},
        {"xglibc.malloc.tcache_count=1", "xglibc.malloc.tcache_count=1:" + added},
        {"glibc.malloc.tcache_count", "glibc.malloc.tcache_count:" + added},
        {"a=1:", "a=1::" + added},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, AllocatorSettings::settingsWithThreadCaches(c.current))
            << (c.current ? c.current : "(unset)");
}

#include "orvane/platform/AllocatorSettings.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

using Orvane::Platform::AllocatorSettings;

TEST(AllocatorSettingsTest, LargeBlocksComeFromTheHeapAndStayForTheNextOne)
{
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

// Linux implementation of Orvane::Platform::AllocatorSettings: glibc's mallopt.

#include "orvane/platform/AllocatorSettings.h"

#include <malloc.h>

namespace Orvane {
namespace Platform {

bool AllocatorSettings::applyThresholds()
{
    // Setting either threshold also ends glibc's own adjustment of the mapping threshold.
    const bool trim = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(TRIM_THRESHOLD)) == 1;
    const bool mmap = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(MMAP_THRESHOLD)) == 1;
    return trim && mmap;
}

AllocatorSettings::Figures AllocatorSettings::figures()
{
    const struct mallinfo2 info = ::mallinfo2();
    Figures figures;
    figures.inUse = info.uordblks;
    figures.heldFree = info.fordblks;
    return figures;
}

void AllocatorSettings::returnFreeMemory() { ::malloc_trim(0); }

}  // namespace Platform
}  // namespace Orvane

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
    // malloc_trim shrinks the main arena's top; a thread arena's top (up to 64 MiB a heap)
    // shrinks only on a free that leaves it over the trim threshold above, which it never is.
    const bool arenas = ::mallopt(M_ARENA_MAX, HEAPS) == 1;
    return trim && mmap && arenas;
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

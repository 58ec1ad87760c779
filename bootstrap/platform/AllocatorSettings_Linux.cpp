// Linux implementation of Orvane::Platform::AllocatorSettings: glibc's mallopt.

#include "orvane/platform/AllocatorSettings.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace Orvane {
namespace Platform {

namespace {

/// glibc's environment variable of allocator settings, and the one of them that sizes the
/// per-thread caches.
const char* const kTunables = "GLIBC_TUNABLES";
const char* const kThreadCacheCount = "glibc.malloc.tcache_count";
/// Set for the program run again: "-" when the environment had no allocator settings,
/// otherwise "+" followed by them.
const char* const kEarlierTunables = "ORVANE_EARLIER_TUNABLES";

/// Puts the environment's allocator settings back as `earlier` (kEarlierTunables' form) tells.
void putBackTunables(const std::string& earlier)
{
    ::unsetenv(kEarlierTunables);
    if (!earlier.empty() && earlier[0] == '+')
        ::setenv(kTunables, earlier.c_str() + 1, 1);
    else
        ::unsetenv(kTunables);
}

}  // namespace

std::string AllocatorSettings::settingsWithThreadCaches(const char* current)
{
    const std::string settings = current ? current : "";
    const std::string wanted = std::string(kThreadCacheCount) + "=";
    // The settings are "name=value" pairs apart by ':'.
    for (std::size_t start = 0; start <= settings.size();) {
        const std::size_t end = std::min(settings.find(':', start), settings.size());
        if (settings.compare(start, wanted.size(), wanted) == 0 && end - start >= wanted.size())
            return std::string();
        start = end + 1;
    }
    const std::string added = wanted + std::to_string(THREAD_CACHE_BLOCKS);
    return settings.empty() ? added : settings + ":" + added;
}

void AllocatorSettings::startWithThreadCaches(char** argv)
{
    if (const char* earlier = std::getenv(kEarlierTunables)) {
        // Run again with the setting, which the allocator has read: the environment goes
        // back as it was.
        putBackTunables(earlier);
        return;
    }
    const char* current = std::getenv(kTunables);
    const std::string settings = settingsWithThreadCaches(current);
    if (settings.empty() || !argv || !argv[0]) return;
    // The program's own file, not "/proc/self/exe": the process takes its name (what ps and
    // the desktop's session show) from the file it runs.
    char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return;
    program[length] = '\0';
    const std::string earlier = current ? std::string("+") + current : std::string("-");
    if (::setenv(kEarlierTunables, earlier.c_str(), 1) != 0 ||
        ::setenv(kTunables, settings.c_str(), 1) != 0) {
        putBackTunables(earlier);
        return;
    }
    ::execv(program, argv);
    // Not run again: the program goes on as it is, with the environment it came with.
    putBackTunables(earlier);
}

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

#pragma once
// AllocatorSettings: how the process's memory allocator keeps freed memory.

#include <cstddef>
#include <string>

namespace Orvane {
namespace Platform {

/// The allocator thresholds the platform runs with. Picture decoding allocates and frees
/// blocks of tens of megabytes per picture; left to its defaults the allocator maps each
/// such block afresh and returns it on free, so every picture pays for page faults over
/// the whole block. With the thresholds below it serves such blocks from its heap and keeps
/// up to that much freed memory for the next one (a 12-megapixel thumbnail took about
/// 290 ms by default and 170 ms with them), at the price of holding on to freed memory
/// until returnFreeMemory gives it back. Every thread shares one heap, so that it can: a
/// thread's heap of its own keeps its free top under these thresholds (a minute after a
/// burst of requests, 196 MB stayed resident with a heap per thread and 42 MB with one).
class AllocatorSettings {
public:
    /// Blocks up to this size come from the heap rather than from a mapping of their own.
    static const std::size_t MMAP_THRESHOLD = 256u * 1024u * 1024u;
    /// Freed memory at the top of the heap up to this size is kept, not returned.
    static const std::size_t TRIM_THRESHOLD = 256u * 1024u * 1024u;
    /// How many heaps the threads share: one, whose free memory returnFreeMemory can give
    /// back whichever thread freed it.
    static const int HEAPS = 1;

    /// Sets both thresholds and the number of heaps for the whole process (every thread, from
    /// now on). True when the allocator took all three. Call early, once, before threads
    /// allocate much.
    static bool applyThresholds();

    /// What the allocator's heaps hold: bytes handed out and free bytes kept.
    struct Figures {
        std::size_t inUse = 0;
        std::size_t heldFree = 0;
    };
    /// How many freed small blocks of each size a thread keeps for its own next allocations
    /// before it hands them back to the shared heap. A request allocates and frees far more
    /// small blocks of one size than the allocator's default of 7; past them every block goes
    /// through the heap that all threads share (a cached thumbnail cost about 135 us of CPU
    /// with the default and 113 us with this). The blocks kept are a thread's own recent
    /// frees, so memory a minute after a burst stays the same.
    static const int THREAD_CACHE_BLOCKS = 64;
    /// The allocator reads the per-thread cache's size only from the environment, at the
    /// program's start: when the environment does not give it, runs the program again in
    /// this process (`argv` as given) with it added, and in the program run again puts the
    /// environment back as it was, so that the programs it starts do not inherit it. Returns
    /// when the setting is in force, or when the program cannot run again (it then goes on
    /// with the default). Call first thing in main, before any thread starts.
    static void startWithThreadCaches(char** argv);
    /// The environment's allocator settings ("GLIBC_TUNABLES", `current`, null when unset)
    /// with the per-thread cache's size added; empty when `current` already sets it.
    static std::string settingsWithThreadCaches(const char* current);

    /// The current figures over all heaps (zeros where the allocator does not tell).
    static Figures figures();
    /// Gives the free memory of every heap back to the system, whatever the thresholds.
    static void returnFreeMemory();
};

}  // namespace Platform
}  // namespace Orvane

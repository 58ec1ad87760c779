#pragma once
// IdleMemory: when freed memory goes back to the system.

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Platform {

/// Decides, tick by tick, when the allocator's freed memory is worth returning to the
/// system. The program counts as idle once the bytes it has in use have stayed within
/// STEADY_BYTES of one another for QUIET_MS; memory is then returned once, when the
/// allocator holds at least WORTH_BYTES free, and not again until use changes. Work keeps
/// the bytes in use moving, so a burst keeps its freed blocks for the next picture and
/// gives them back when it is over. Time comes from the caller (milliseconds that never go
/// backwards).
class IdleMemoryPolicy {
public:
    /// How long use must stay steady before the program counts as idle.
    static const std::uint64_t QUIET_MS = 10000;
    /// How far the bytes in use may move and still count as steady.
    static const std::size_t STEADY_BYTES = 1024u * 1024u;
    /// The least free memory worth returning.
    static const std::size_t WORTH_BYTES = 4u * 1024u * 1024u;

    /// One tick at `nowMs` with the allocator's bytes in use and free bytes it holds; true
    /// when the free memory should be returned now.
    bool tick(std::uint64_t nowMs, std::size_t inUse, std::size_t heldFree);

private:
    bool _started = false;
    bool _returned = false;
    std::size_t _steadyInUse = 0;
    std::uint64_t _steadySince = 0;
};

/// The policy applied to the process's allocator: each tick reads its figures and returns
/// the free memory when the policy says so.
class IdleMemory {
public:
    /// One tick at `nowMs`; true when memory was returned.
    bool tick(std::uint64_t nowMs);

private:
    IdleMemoryPolicy _policy;
};

}  // namespace Platform
}  // namespace Orvane

/*
 * Hands free allocator memory back once in each stretch of steady use: IdleMemory::tick passes the
 * caller's clock and the allocator's figures to the policy, and acts when it agrees.
 */
#include "orvane/platform/IdleMemory.h"

#include "orvane/platform/AllocatorSettings.h"

namespace Orvane {
namespace Platform {

const std::uint64_t IdleMemoryPolicy::QUIET_MS;
const std::size_t IdleMemoryPolicy::STEADY_BYTES;
const std::size_t IdleMemoryPolicy::WORTH_BYTES;

bool IdleMemoryPolicy::tick(std::uint64_t nowMs, std::size_t inUse, std::size_t heldFree)
{
    const std::size_t moved = inUse > _steadyInUse ? inUse - _steadyInUse : _steadyInUse - inUse;
    // The comparison is with the figure that began the stretch, not with the last tick, so slow
    // growth also adds up and restarts the wait.
    if (!_started || moved > STEADY_BYTES) {
        _started = true;
        _returned = false;
        _steadyInUse = inUse;
        _steadySince = nowMs;
        return false;
    }
    if (_returned || nowMs - _steadySince < QUIET_MS || heldFree < WORTH_BYTES) return false;
    _returned = true;
    return true;
}

bool IdleMemory::tick(std::uint64_t nowMs)
{
    const AllocatorSettings::Figures figures = AllocatorSettings::figures();
    if (!_policy.tick(nowMs, figures.inUse, figures.heldFree)) return false;
    AllocatorSettings::returnFreeMemory();
    return true;
}

}  // namespace Platform
}  // namespace Orvane

#pragma once
// The sync client's pacing settings.

namespace Orvane {
namespace Sync {

/// The integer setting `key` of the process's settings, `fallback` when it is not set or not
/// a number; a negative value counts as 0 (no pause).
long pacingSetting(const char* key, long fallback);

}  // namespace Sync
}  // namespace Orvane

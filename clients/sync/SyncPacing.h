#pragma once
// The sync client's pacing settings and the bound of the server's replies.

#include <cstddef>

namespace Orvane {
namespace Sync {

/// The integer setting `key` of the process's settings, `fallback` when it is not set or not
/// a number; a negative value counts as 0 (no pause).
long pacingSetting(const char* key, long fallback);

/// The most bytes a reply of the sync server (a delta, a transaction reply) may hold: the
/// setting "MaxSyncReplyBytes" when it is a positive number, else 256 MiB.
std::size_t syncReplyLimit();

}  // namespace Sync
}  // namespace Orvane

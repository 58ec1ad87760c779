#pragma once
// The sync client's exceptions.

#include "orvane/message/Exceptions.h"

namespace Orvane {
namespace Sync {

/// A record's row was to be added or rewritten and no row changed (the condition "num > 0"
/// failed): the database and the store disagree. name() is "Sync Row Not Written".
ORVANE_DECLARE_EXCEPTION(SyncRowNotWritten, ::Orvane::Exception)

}  // namespace Sync
}  // namespace Orvane

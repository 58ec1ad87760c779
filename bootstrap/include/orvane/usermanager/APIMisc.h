#pragma once
// Orvane::API::Misc: the plug-in API over the local command service itself.

#include "orvane/usermanager/APIExport.h"

#include <Poco/Timespan.h>

namespace Orvane {
namespace API {

/// What the local command service answers itself. Each function calls the operation of the same
/// name (unless its comment names another) on the local command service itself, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// service's.
namespace Misc {

/// The time since the local command service was made. Calls the service's `getUptime`.
ORVANE_API Poco::Timespan getUptime();

}  // namespace Misc
}  // namespace API
}  // namespace Orvane

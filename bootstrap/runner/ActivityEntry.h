#pragma once
// addActivity: one entry in the logged-in profile's activity log.

#include "orvane/profile/Activity.h"

#include <string>

namespace Orvane {
namespace Patch {

/// Adds an entry dated now to the logged-in profile's activity log; nothing when no profile
/// is logged in or no owner of the data managers is registered. Never throws.
void addActivity(Data::Activity::Level level, Data::Activity::Source source,
                 const std::string& message);

}  // namespace Patch
}  // namespace Orvane

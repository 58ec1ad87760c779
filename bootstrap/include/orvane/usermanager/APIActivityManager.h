#pragma once
// Orvane::API::ActivityManager: the plug-in API over the local service's ActivityManager.

#include "orvane/profile/Activity.h"
#include "orvane/usermanager/APIExport.h"

#include <string>
#include <vector>

namespace Orvane {
namespace API {

/// The activity log of the logged-in profile. Each function calls the operation of the same name
/// (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace ActivityManager {

/// Logs the activity and gives it its id.
ORVANE_API bool activityAdd(Data::ActivityPtr& activity);
/// Appends every logged activity.
ORVANE_API bool activityCollectionGet(std::vector<Data::ActivityPtr>& activities);
/// A page of the activities of a source (-1: all) as XML.
ORVANE_API std::string activityCollectionGetXML(int source, int start, int count);
/// Deletes the activity.
ORVANE_API bool activityDelete(int id);
/// Deletes every activity.
ORVANE_API bool activityDeleteAll();

}  // namespace ActivityManager
}  // namespace API
}  // namespace Orvane

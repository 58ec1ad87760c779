/*
 * Forwards activity calls to the activity manager owned by the user manager. Both are looked up
 * again on each call, so no state is kept here. Neither pointer is checked, so both objects must
 * exist before the first call.
 */
#include "orvane/usermanager/APIActivityManager.h"

#include "orvane/profile/ActivityManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace ActivityManager {

bool activityAdd(Data::ActivityPtr& activity)
{
    return UserManager()->getActivityManager()->activityAdd(activity);
}

// The caller's vector goes straight through; whether old entries are kept is up to the manager.
bool activityCollectionGet(std::vector<Data::ActivityPtr>& activities)
{
    return UserManager()->getActivityManager()->activityCollectionGet(activities);
}

std::string activityCollectionGetXML(int source, int start, int count)
{
    return UserManager()->getActivityManager()->activityCollectionGetXML(source, start, count);
}

bool activityDelete(int id) { return UserManager()->getActivityManager()->activityDelete(id); }

bool activityDeleteAll() { return UserManager()->getActivityManager()->activityDeleteAll(); }

}  // namespace ActivityManager
}  // namespace API
}  // namespace Orvane

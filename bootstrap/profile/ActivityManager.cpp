/*
 * Passes each activity request on to the database of the logged-in profile, which is looked up
 * anew on every call, so no pointer is kept between calls. Without such a database the calls that
 * return bool answer false. The two XML calls then answer an empty string.
 */
#include "orvane/profile/ActivityManager.h"

#include "ManagerSupport.h"

namespace Orvane {
namespace Data {

ActivityManager::ActivityManager() = default;

ActivityManager::~ActivityManager() = default;

bool ActivityManager::activityAdd(const ActivityPtr& activity)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    // The entry is tested before the call, so a null one gives false.
    return db && activity && db->activityAdd(activity);
}

bool ActivityManager::activityDelete(int id)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->activityDelete(id);
}

bool ActivityManager::activityDeleteAll()
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->activityDeleteAll();
}

bool ActivityManager::activityCollectionGet(std::vector<ActivityPtr>& activities)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->activityCollectionGet(activities);
}

// A source of -1 lists the entries of all sources.
std::string ActivityManager::activityCollectionGetXML(int source, int start, int count)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->activityCollectionGetXML(source, start, count) : std::string();
}

std::string ActivityManager::activityCollectionGetXMLByLevel(int level, int start, int count)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->activityCollectionGetXMLByLevel(level, start, count) : std::string();
}

}  // namespace Data
}  // namespace Orvane

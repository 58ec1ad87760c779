#include "runner/ActivityEntry.h"

#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ManagerOwner.h"

namespace Orvane {
namespace Patch {

void addActivity(Data::Activity::Level level, Data::Activity::Source source,
                 const std::string& message)
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    if (!owner) return;
    try {
        owner->getActivityManager()->activityAdd(
            Data::ActivityPtr(new Data::Activity(level, source, message)));
    } catch (const std::exception&) {
        // The activity log answers false rather than throw; an allocation failure is all
        // that is left, and an entry is not worth more than the work it records.
    }
}

}  // namespace Patch
}  // namespace Orvane

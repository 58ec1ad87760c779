#pragma once
// ActivityManager: the logged-in profile's activity log.

#include "orvane/profile/Activity.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Records and pages the entries of the ACTIVITY table of the logged-in profile's database.
/// Holds nothing itself; while no profile is logged in the operations answer false or an
/// empty text and change nothing. Never throws.
class ActivityManager {
public:
    /// Stateless.
    ActivityManager();
    ~ActivityManager();

    /// Stores the entry and gives it its new row id; false (id unchanged) when not stored.
    bool activityAdd(const ActivityPtr& activity);
    /// Deletes the entry of that id; true unless a database error.
    bool activityDelete(int id);
    /// Deletes every entry; true unless a database error.
    bool activityDeleteAll();
    /// Appends every entry in table order.
    bool activityCollectionGet(std::vector<ActivityPtr>& activities);
    /// One page, newest first, of the entries of that source (-1: all): "<activities>", the
    /// filtered total in "<meta> <total>", one "<activity>" (elapsed, source, level, id,
    /// message) per entry from `start`, at most `count` (0 or less: all); empty while no
    /// profile is logged in, "<activities></activities>" on a database error.
    std::string activityCollectionGetXML(int source, int start, int count);
    /// The same selected by level.
    std::string activityCollectionGetXMLByLevel(int level, int start, int count);
};

}  // namespace Data
}  // namespace Orvane

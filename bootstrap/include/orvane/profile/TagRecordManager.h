#pragma once
// TagRecordManager: the tags the owner attached to files and folders.

#include "orvane/profile/TagRecord.h"

#include <string>

namespace Orvane {
namespace Data {

/// Tags of the logged-in profile, kept in its database. No state, no lock; nothing is
/// thrown (database errors are logged by the database and answered as false or "").
class TagRecordManager {
public:
    /// Stores the tag's name and text (the new id is not written back); false with no
    /// profile.
    bool tagRecordAdd(const TagRecordPtr& tag);
    /// Deletes the tag of that id (true also when none has it); false with no profile.
    bool tagRecordRemove(int id);
    /// "<tags>", the XML form of every tag on `name` (exact match) by id, "</tags>"; ""
    /// when the database gives no list (no profile, or an error).
    std::string getTagRecordsXML(const std::string& name);
};

}  // namespace Data
}  // namespace Orvane

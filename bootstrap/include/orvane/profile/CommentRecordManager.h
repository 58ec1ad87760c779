#pragma once
// CommentRecordManager: the comments the owner attached to files and folders.

#include "orvane/profile/CommentRecord.h"

#include <string>

namespace Orvane {
namespace Data {

/// Comments of the logged-in profile, kept in its database. No state, no lock; nothing is
/// thrown (database errors are logged by the database and answered as false or "").
class CommentRecordManager {
public:
    /// Stores the comment's name, commenter and text with the current time (its own id and
    /// time are not used, and the new id is not written back); false with no profile.
    bool commentRecordAdd(const CommentRecordPtr& comment);
    /// Deletes the comment of that id (true also when none has it); false with no profile.
    bool commentRecordRemove(int id);
    /// "<comments>", the XML form of every comment on `name` (exact match) by id,
    /// "</comments>"; "" when the database gives no list (no profile, or an error).
    std::string getCommentRecordsXML(const std::string& name);
};

}  // namespace Data
}  // namespace Orvane

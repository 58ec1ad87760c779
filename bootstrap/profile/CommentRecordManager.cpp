/*
 * Adds, removes and lists comment records, where changes need the logged-in profile's database and
 * listing uses the one from profileDatabase().
 */
#include "orvane/profile/CommentRecordManager.h"

#include "profile/ProfileDatabase.h"

#include <vector>

namespace Orvane {
namespace Data {

bool CommentRecordManager::commentRecordAdd(const CommentRecordPtr& comment)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && comment && db->addCommentRecord(*comment);
}

bool CommentRecordManager::commentRecordRemove(int id)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->deleteCommentRecord(id);
}

std::string CommentRecordManager::getCommentRecordsXML(const std::string& name)
{
    Misc::ConfigDb* db = profileDatabase();
    std::vector<CommentRecordPtr> comments;
    // An empty string means no database or a failed read; a successful read without comments still
    // gives "<comments></comments>".
    if (!db || !db->getCommentRecords(name, comments)) return std::string();
    std::string xml("<comments>");
    for (const CommentRecordPtr& comment : comments) xml += comment->toXML();
    return xml + "</comments>";
}

}  // namespace Data
}  // namespace Orvane

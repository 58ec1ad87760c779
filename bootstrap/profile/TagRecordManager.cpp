/*
 * Passes tag record changes and queries to the profile database and joins the found records into
 * one XML list.
 */
#include "orvane/profile/TagRecordManager.h"

#include "profile/ProfileDatabase.h"

#include <vector>

namespace Orvane {
namespace Data {

bool TagRecordManager::tagRecordAdd(const TagRecordPtr& tag)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && tag && db->addTagRecord(*tag);
}

bool TagRecordManager::tagRecordRemove(int id)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->deleteTagRecord(id);
}

std::string TagRecordManager::getTagRecordsXML(const std::string& name)
{
    Misc::ConfigDb* db = profileDatabase();
    std::vector<TagRecordPtr> tags;
    // An empty string means no database or a failed query; a successful query without matches
    // gives an empty tags element instead.
    if (!db || !db->getTagRecords(name, tags)) return std::string();
    std::string xml("<tags>");
    for (const TagRecordPtr& tag : tags) xml += tag->toXML();
    return xml + "</tags>";
}

}  // namespace Data
}  // namespace Orvane

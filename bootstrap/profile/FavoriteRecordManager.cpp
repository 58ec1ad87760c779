/*
 * Passes each favorites request on to the database of the logged-in profile. The database is
 * looked up anew on every call and never kept, so a change of login takes effect with the next
 * request. Without a database, changes and existence checks return false and the XML queries
 * return an empty element.
 */
#include "orvane/profile/FavoriteRecordManager.h"

#include "profile/ProfileDatabase.h"

namespace Orvane {
namespace Data {

bool FavoriteRecordManager::addFavoriteList(const std::string& name, int& id)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    // Without a database the call on the right is not made, and id keeps the caller's value.
    return db && db->addFavoriteList(name, id);
}

bool FavoriteRecordManager::doesFavoriteListExist(const std::string& name, int& id)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->doesFavoriteListExist(name, id);
}

bool FavoriteRecordManager::updateFavoriteList(int id, const std::string& name)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->updateFavoriteList(id, name);
}

bool FavoriteRecordManager::deleteFavoriteList(int id)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->deleteFavoriteList(id);
}

std::string FavoriteRecordManager::getFavoriteListsXML()
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    // The fallback is a complete element, so a caller can parse the answer without a special case
    // for a missing login.
    return db ? db->getFavoriteListsXML() : "<favoritelists></favoritelists>";
}

bool FavoriteRecordManager::setFavorite(int listID, const std::string& name, int ordering)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->setFavorite(listID, name, ordering);
}

bool FavoriteRecordManager::doesFavoriteExist(int listID, const std::string& name)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->doesFavoriteExist(listID, name);
}

bool FavoriteRecordManager::unsetFavorite(int listID, const std::string& name)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->unsetFavorite(listID, name);
}

std::string FavoriteRecordManager::getFavoriteRecordsXML(int listID, const std::string& filter)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    // The empty answer has a different root element here than the one for lists.
    return db ? db->getFavoriteRecordsXML(listID, filter) : "<entries></entries>";
}

bool FavoriteRecordManager::updateFavoriteOrder(int listID, const std::string& name, int ordering)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->updateFavoriteOrder(listID, name, ordering);
}

}  // namespace Data
}  // namespace Orvane

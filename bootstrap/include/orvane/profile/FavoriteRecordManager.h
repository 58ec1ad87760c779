#pragma once
// FavoriteRecordManager: the owner's named lists of favourite files.

#include <string>

namespace Orvane {
namespace Data {

/// Favourite lists of the logged-in profile, kept in its database. Every operation answers
/// false (or its empty XML text) and changes nothing while no profile is logged in. No
/// state, no lock; nothing is thrown.
class FavoriteRecordManager {
public:
    /// Adds a list of that name at the top (parent -1); `id` becomes its id.
    bool addFavoriteList(const std::string& name, int& id);
    /// True with the id of a list of exactly that name; false with `id` -1 when none has it.
    bool doesFavoriteListExist(const std::string& name, int& id);
    /// Renames the list.
    bool updateFavoriteList(int id, const std::string& name);
    /// Deletes the list's entries, then the list.
    bool deleteFavoriteList(int id);
    /// "<favoritelists>", per list in table order "<favoritelist><id>ID</id><name>NAME</name>
    /// <parentid>PARENT</parentid></favoritelist>", "</favoritelists>".
    std::string getFavoriteListsXML();
    /// Adds the object (a file path) to the list at that ordering.
    bool setFavorite(int listID, const std::string& name, int ordering);
    /// True when the list holds the object.
    bool doesFavoriteExist(int listID, const std::string& name);
    /// Removes the object from the list and renumbers the rest.
    bool unsetFavorite(int listID, const std::string& name);
    /// "<entries>", the file entry of each of the list's objects by ascending ordering under
    /// `filter` ("audio", "pictures", anything else for none), skipping those it leaves out,
    /// "</entries>".
    std::string getFavoriteRecordsXML(int listID, const std::string& filter);
    /// Moves the object to the new ordering; false when the list does not hold it.
    bool updateFavoriteOrder(int listID, const std::string& name, int ordering);
};

}  // namespace Data
}  // namespace Orvane

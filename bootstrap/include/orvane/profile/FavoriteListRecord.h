#pragma once
// FavoriteListRecord: one named list of favourite files.

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// A favourite list: its row number, its name and the number of its parent list (-1 for a
/// list at the top). A plain value.
class FavoriteListRecord {
public:
    /// Id 0, empty name, parent 0.
    FavoriteListRecord();
    /// Every field from its argument.
    FavoriteListRecord(int id, const std::string& name, int parentID);
    /// Id 0; name and parent from the arguments.
    FavoriteListRecord(const std::string& name, int parentID);

    /// The row number; 0 for a list not read from the database.
    int getID() const { return _id; }
    void setID(int id) { _id = id; }
    /// The list's name.
    const std::string& getName() const { return _name; }
    /// The parent list's number.
    int getParentID() const { return _parentID; }

    /// "<favoritelistrec><id>ID</id><name>NAME</name><parentid>PARENT</parentid>
    /// </favoritelistrec>", the name XML-escaped.
    std::string toXML() const;

private:
    int _id;
    std::string _name;
    int _parentID;
};

/// The shared handle through which favourite lists are passed around.
typedef boost::shared_ptr<FavoriteListRecord> FavoriteListRecordPtr;

}  // namespace Data
}  // namespace Orvane

#pragma once
// TagRecord: a tag the owner attached to a file or folder.

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// One tag: its row number, the tagged item (as a rule a path) and the tag text. A plain
/// value.
class TagRecord {
public:
    /// Id 0, empty texts.
    TagRecord();
    /// Every field from its argument (as the database reads a row).
    TagRecord(int id, const std::string& name, const std::string& tag);
    /// Id 0; the texts from the arguments.
    TagRecord(const std::string& name, const std::string& tag);

    /// The row number; 0 for a tag not read from the database.
    int getID() const { return _id; }
    void setID(int id) { _id = id; }
    /// The tagged item.
    const std::string& getName() const { return _name; }
    /// The tag text.
    const std::string& getTag() const { return _tag; }

    /// "<tagrec><tagid>ID</tagid><name>NAME</name><tag>TAG</tag></tagrec>", the texts
    /// XML-escaped.
    std::string toXML() const;

private:
    int _id;
    std::string _name;
    std::string _tag;
};

/// The shared handle through which tags are passed around.
typedef boost::shared_ptr<TagRecord> TagRecordPtr;

}  // namespace Data
}  // namespace Orvane

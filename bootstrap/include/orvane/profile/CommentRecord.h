#pragma once
// CommentRecord: a comment the owner attached to a file or folder.

#include <Poco/Timestamp.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// One comment: its row number, the commented item (as a rule a path), who commented, the
/// text and when it was stored (UTC). A plain value.
class CommentRecord {
public:
    /// Id 0, empty texts, the current time.
    CommentRecord();
    /// Every field from its argument (as the database reads a row).
    CommentRecord(int id, const std::string& name, const std::string& commenter,
                  const std::string& comment, const Poco::Timestamp& timestamp);
    /// Id 0 and the current time; the texts from the arguments.
    CommentRecord(const std::string& name, const std::string& commenter,
                  const std::string& comment);

    /// The row number; 0 for a comment not read from the database.
    int getID() const { return _id; }
    void setID(int id) { _id = id; }
    /// The commented item.
    const std::string& getName() const { return _name; }
    /// Who commented, as the caller gave it.
    const std::string& getCommenter() const { return _commenter; }
    /// The comment text.
    const std::string& getComment() const { return _comment; }
    /// When the comment was stored (UTC).
    const Poco::Timestamp& getTimestamp() const { return _timestamp; }

    /// "<commentrec><commentid>ID</commentid><name>NAME</name><commenter>WHO</commenter>
    /// <comment>TEXT</comment><commenttime>TIME</commenttime></commentrec>", the texts
    /// XML-escaped; TIME is the timestamp in local time as day of month, "-", abbreviated
    /// month, a blank, hour 01-12, ":", minutes, a blank, AM or PM ("5-Jan 03:07 PM").
    std::string toXML() const;

private:
    int _id;
    std::string _name;
    std::string _commenter;
    std::string _comment;
    Poco::Timestamp _timestamp;
};

/// The shared handle through which comments are passed around.
typedef boost::shared_ptr<CommentRecord> CommentRecordPtr;

}  // namespace Data
}  // namespace Orvane

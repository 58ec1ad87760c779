#pragma once
// Activity: one entry of the profile's activity log.

#include <Poco/DateTime.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// An event worth showing to the profile's owner: when (UTC), how weighty, from which
/// area, the text shown, and its row id once stored (0 before).
class Activity {
public:
    /// Weight of an event, stored as an integer.
    enum Level {
        LEVEL_INFO = 2,    ///< ordinary events, mostly the owner's own actions
        LEVEL_WARNING = 3  ///< events that happened to the owner, and failures
    };
    /// Area that reported an event, stored as an integer.
    enum Source {
        SOURCE_STORAGE = 1,
        SOURCE_PLUGIN = 4,
        SOURCE_GROUP = 5,
        SOURCE_UPDATE = 7,
        SOURCE_LOGIN = 8,
        SOURCE_INVITATION = 9
    };

    /// Dated now, empty message, informational, from storage, id 0: a target for assignment.
    Activity();
    /// A new event dated now, id 0.
    Activity(Level level, Source source, const std::string& message);
    /// A stored entry; the date is parsed from the sortable UTC text (Poco::SyntaxException
    /// when it does not parse).
    Activity(int id, Level level, Source source, const std::string& message,
             const std::string& date);

    /// When it happened (UTC).
    const Poco::DateTime& getDate() const { return _date; }
    /// The date as sortable UTC text ("2010-03-07 14:05:09").
    std::string getDateDB() const;
    Level getLevel() const { return _level; }
    Source getSource() const { return _source; }
    const std::string& getMessage() const { return _message; }
    int getID() const { return _id; }
    void setID(int id) { _id = id; }

private:
    Poco::DateTime _date;
    Level _level;
    Source _source;
    std::string _message;
    int _id;
};

/// The shared handle through which activity entries are passed around.
typedef boost::shared_ptr<Activity> ActivityPtr;

}  // namespace Data
}  // namespace Orvane

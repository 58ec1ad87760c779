#pragma once
// FSActivity: one entry of the sync client's activity log.

#include <Poco/DateTime.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Sync {

/// What the client did to one file, and when (the base, UTC): its level (the client writes
/// 2), its kind (1 download, 2 upload, 3 conflict, 4 delete, 5 error), a message, the path
/// concerned, the friendly name of the client the change came from, and the log row's id
/// (0 until stored).
class FSActivity : public Poco::DateTime {
public:
    /// A new activity, dated now (the system's clock), id 0.
    FSActivity(int level, int type, const std::string& message, const std::string& fullPath,
               const std::string& friendly);
    /// A stored activity; `date` in the sortable form ("2011-09-30 15:04:05", UTC). A text
    /// of another shape, or no valid time, raises Poco::SyntaxException.
    FSActivity(int itemId, int level, int type, const std::string& message,
               const std::string& fullPath, const std::string& date, const std::string& friendly);

    int getLevel() const { return _level; }
    int getType() const { return _type; }
    const std::string& getMessage() const { return _message; }
    const std::string& getFullPath() const { return _fullPath; }
    int getItemId() const { return _itemId; }
    void setItemId(int itemId) { _itemId = itemId; }
    const std::string& getFriendly() const { return _friendly; }

private:
    int _level;
    int _type;
    std::string _message;
    std::string _fullPath;
    int _itemId;
    std::string _friendly;
};

typedef boost::shared_ptr<FSActivity> FSActivityPtr;

}  // namespace Sync
}  // namespace Orvane

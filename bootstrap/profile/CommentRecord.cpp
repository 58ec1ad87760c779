#include "orvane/profile/CommentRecord.h"

#include "orvane/message/Clock.h"

namespace Orvane {
namespace Data {

CommentRecord::CommentRecord() : _id(0), _timestamp(Util::Clock::now()) {}

CommentRecord::CommentRecord(int id, const std::string& name, const std::string& commenter,
                             const std::string& comment, const Poco::Timestamp& timestamp)
    : _id(id), _name(name), _commenter(commenter), _comment(comment), _timestamp(timestamp) {}

CommentRecord::CommentRecord(const std::string& name, const std::string& commenter,
                             const std::string& comment)
    : _id(0), _name(name), _commenter(commenter), _comment(comment),
      _timestamp(Util::Clock::now()) {}

}  // namespace Data
}  // namespace Orvane

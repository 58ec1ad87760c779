/*
 * Builds comment records, stamped with the current time unless one is passed in, and writes a
 * record as an XML fragment.
 */
#include "orvane/profile/CommentRecord.h"

#include "orvane/message/Clock.h"
#include "orvane/util/EncodeString.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/NumberFormatter.h>

namespace Orvane {
namespace Data {

CommentRecord::CommentRecord() : _id(0), _timestamp(Util::Clock::now()) {}

CommentRecord::CommentRecord(int id, const std::string& name, const std::string& commenter,
                             const std::string& comment, const Poco::Timestamp& timestamp)
    : _id(id), _name(name), _commenter(commenter), _comment(comment), _timestamp(timestamp)
{
}

// For a comment not yet stored: the id stays 0, as the table numbers its own rows.
CommentRecord::CommentRecord(const std::string& name, const std::string& commenter,
                             const std::string& comment)
    : _id(0), _name(name), _commenter(commenter), _comment(comment), _timestamp(Util::Clock::now())
{
}

// The three texts go through EncodeString because they may hold markup characters; the id and the
// time are produced here and need no escaping.
std::string CommentRecord::toXML() const
{
    std::string xml("<commentrec><commentid>");
    Poco::NumberFormatter::append(xml, _id);
    xml += "</commentid><name>";
    Util::EncodeString(_name, xml);
    xml += "</name><commenter>";
    Util::EncodeString(_commenter, xml);
    xml += "</commenter><comment>";
    Util::EncodeString(_comment, xml);
    xml += "</comment><commenttime>";
    // Local time without a year, for example "5-Mar 02:07 PM".
    xml += Poco::DateTimeFormatter::format(Poco::LocalDateTime(_timestamp), "%e-%b %h:%M %A");
    xml += "</commenttime></commentrec>";
    return xml;
}

}  // namespace Data
}  // namespace Orvane

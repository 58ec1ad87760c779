/*
 * Holds one peer mail as plain values, with its creation date kept as text until getDateTime
 * parses it.
 */
#include "orvane/profile/Mail.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/UUIDGenerator.h>

namespace Orvane {
namespace Data {

Mail::Mail() {}

Mail::Mail(const PeerID& from, const PeerID& to, const std::string& message,
           const std::string& createDate, const std::string& status)
    : _messageID(Poco::UUIDGenerator::defaultGenerator().createOne()),
      _fromPeerID(from),
      _toPeerID(to),
      _message(message),
      _createDate(createDate),
      _status(status)
{
}

// Keeps the given id, as a received mail needs: its acknowledgement names the mail by that id.
Mail::Mail(const Poco::UUID& id, const PeerID& from, const PeerID& to, const std::string& message,
           const std::string& createDate, const std::string& status)
    : _messageID(id),
      _fromPeerID(from),
      _toPeerID(to),
      _message(message),
      _createDate(createDate),
      _status(status)
{
}

Poco::DateTime Mail::getDateTime() const
{
    // Takes the zone the parser reports and is then dropped. Text that can't be parsed throws a
    // Poco exception, which callers must expect.
    int zoneDifference = 0;
    return Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, _createDate,
                                       zoneDifference);
}

}  // namespace Data
}  // namespace Orvane

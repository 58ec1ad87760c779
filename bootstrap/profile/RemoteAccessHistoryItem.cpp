/*
 * Pairs a peer with the time of its access and converts that time to and from sortable text, which
 * holds whole seconds, so fractions are lost on a round trip.
 */
#include "orvane/profile/RemoteAccessHistoryItem.h"

#include "orvane/message/Clock.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>

namespace Orvane {
namespace Data {

RemoteAccessHistoryItem::RemoteAccessHistoryItem() : _date(Util::Clock::now()) {}

RemoteAccessHistoryItem::RemoteAccessHistoryItem(const PeerID& peerID)
    : _date(Util::Clock::now()), _peerID(peerID)
{
}

RemoteAccessHistoryItem::RemoteAccessHistoryItem(const std::string& peerID, const std::string& date)
    : _peerID(peerID)
{
    // parse demands this output argument; the value is not applied to _date.
    int timeZoneDifference = 0;
    Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, date, _date,
                                timeZoneDifference);
}

std::string RemoteAccessHistoryItem::getDateDB() const
{
    return Poco::DateTimeFormatter::format(_date, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

}  // namespace Data
}  // namespace Orvane

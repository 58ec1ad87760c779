/*
 * Holds the details of one peer and formats two times for it: the moment it was last online,
 * stamped from the shared clock, and its local time, derived from its GMT offset.
 */
#include "orvane/profile/Peer.h"

#include "orvane/message/Clock.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

namespace Orvane {
namespace Data {

Peer::Peer() : _gmtOffset(0) {}

Peer::Peer(const PeerID& peerID, const std::string& emailId, const std::string& name,
           const std::string& location, const RawDataPtr& image, const std::string& lastOnline,
           int gmtOffset)
    : _peerID(peerID),
      _emailId(emailId),
      _name(name),
      _location(location),
      _lastOnline(lastOnline),
      _image(image),
      _gmtOffset(gmtOffset)
{
}

void Peer::updateLastOnline()
{
    _lastOnline =
        Poco::DateTimeFormatter::format(Util::Clock::now(), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string Peer::getLocalTime() const
{
    // The offset counts seconds: with 19800, a clock reading of 10:00:00 is formatted as 15:30:00.
    Poco::Timestamp now = Util::Clock::now() + Poco::Timespan(_gmtOffset, 0);
    return Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

}  // namespace Data
}  // namespace Orvane

#pragma once
// RemoteAccessHistoryItem: one remote access to this profile by a peer.

#include "orvane/message/PeerID.h"

#include <Poco/DateTime.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// Who accessed the profile and when (UTC).
class RemoteAccessHistoryItem {
public:
    /// Dated now, empty peer.
    RemoteAccessHistoryItem();
    /// Dated now, that peer.
    explicit RemoteAccessHistoryItem(const PeerID& peerID);
    /// Parsed from the peer's text form and a sortable UTC date text (Poco::SyntaxException
    /// when the date does not parse).
    RemoteAccessHistoryItem(const std::string& peerID, const std::string& date);

    const Poco::DateTime& getDate() const { return _date; }
    const PeerID& getPeerID() const { return _peerID; }
    /// The date as sortable UTC text.
    std::string getDateDB() const;
    /// The peer's text form.
    std::string getPeerIdDB() const { return _peerID.toString(); }

private:
    Poco::DateTime _date;
    PeerID _peerID;
};

/// The shared handle through which history entries are passed around.
typedef boost::shared_ptr<RemoteAccessHistoryItem> RemoteAccessHistoryItemPtr;

}  // namespace Data
}  // namespace Orvane

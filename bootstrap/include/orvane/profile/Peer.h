#pragma once
// Peer: the record the peer store keeps for every other computer this profile knows.

#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// A known peer: identity, the e-mail address, name and location it announced, its picture,
/// when it was last heard from (UTC, sortable format) and its offset from UTC in seconds.
/// Copies share the picture buffer.
class Peer {
public:
    /// Invalid identity, empty texts, no picture, GMT offset 0.
    Peer();
    /// Every field from its argument.
    Peer(const PeerID& peerID, const std::string& emailId, const std::string& name,
         const std::string& location, const RawDataPtr& image, const std::string& lastOnline,
         int gmtOffset);

    const PeerID& getPeerID() const { return _peerID; }
    void setPeerID(const PeerID& peerID) { _peerID = peerID; }
    const std::string& getEmailId() const { return _emailId; }
    void setEmailId(const std::string& emailId) { _emailId = emailId; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    const std::string& getLocation() const { return _location; }
    void setLocation(const std::string& location) { _location = location; }
    /// The picture's bytes; null when there is none.
    const RawDataPtr& getImage() const { return _image; }
    void setImage(const RawDataPtr& image) { _image = image; }
    /// When the peer was last heard from, "YYYY-MM-DD HH:MM:SS" UTC.
    std::string getLastOnline() const { return _lastOnline; }
    void setLastOnline(const std::string& lastOnline) { _lastOnline = lastOnline; }
    /// Offset from UTC in seconds, positive east of UTC.
    int getGMTOffset() const { return _gmtOffset; }
    void setGMTOffset(int gmtOffset) { _gmtOffset = gmtOffset; }

    /// Sets last online to the current UTC time in the sortable format.
    void updateLastOnline();
    /// The current time at the peer: UTC plus the GMT offset, in the sortable format.
    std::string getLocalTime() const;

private:
    PeerID _peerID;
    std::string _emailId;
    std::string _name;
    std::string _location;
    std::string _lastOnline;
    RawDataPtr _image;
    int _gmtOffset;
};

/// The shared handle through which peer records are passed around.
typedef boost::shared_ptr<Peer> PeerPtr;

}  // namespace Data
}  // namespace Orvane

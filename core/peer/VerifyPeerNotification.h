#pragma once
// VerifyPeerNotification: a peer whose verification the lookup service is to fetch.

#include "orvane/message/PeerID.h"

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace Orvane {
namespace Core {

/// A copy of the PeerID to verify.
class VerifyPeerNotification : public Poco::Notification {
public:
    typedef Poco::AutoPtr<VerifyPeerNotification> Ptr;

    explicit VerifyPeerNotification(const Data::PeerID& peerId) : m_peerId(peerId) {}

    Data::PeerID m_peerId;
};

}  // namespace Core
}  // namespace Orvane

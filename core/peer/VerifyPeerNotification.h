#pragma once
// VerifyPeerNotification: a peer whose verification the lookup service is to fetch.

#include "orvane/message/PeerID.h"

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace Orvane {
namespace Core {

/// A copy of the PeerID to verify, and whether a seed stored for it may not serve.
class VerifyPeerNotification : public Poco::Notification {
public:
    typedef Poco::AutoPtr<VerifyPeerNotification> Ptr;

    explicit VerifyPeerNotification(const Data::PeerID& peerId, bool fresh = false)
        : m_peerId(peerId), m_fresh(fresh)
    {
    }

    Data::PeerID m_peerId;
    bool m_fresh;
};

}  // namespace Core
}  // namespace Orvane

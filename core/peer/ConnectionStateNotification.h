#pragma once
// ConnectionStateNotification: a connection came up or went down, for the lookup service.

#include "SessionKeyInfo.h"
#include "orvane/message/Message.h"

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace Orvane {
namespace Core {

/// The peer network event the network service raised for the change, and a snapshot of the
/// connection's key material (a copy of its own, not the connection's object).
class ConnectionStateNotification : public Poco::Notification {
public:
    typedef Poco::AutoPtr<ConnectionStateNotification> Ptr;

    ConnectionStateNotification(bool connected, const Data::MessagePtr& message,
                                const SessionKeyInfoPtr& keyInfo)
        : m_connected(connected),
          m_message(message),
          m_keyInfo(keyInfo ? new SessionKeyInfo(*keyInfo) : nullptr)
    {
    }

    bool m_connected;
    Data::MessagePtr m_message;
    SessionKeyInfoPtr m_keyInfo;
};

}  // namespace Core
}  // namespace Orvane

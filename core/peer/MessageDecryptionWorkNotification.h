#pragma once
// MessageDecryptionWorkNotification: a received encrypted peer message body.

#include "SessionKeyInfo.h"
#include "orvane/message/RawData.h"

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include <string>

namespace Orvane {
namespace Core {

/// The body of a received "message" post, the key material of the connection it came in on
/// and that connection's peer id text.
class MessageDecryptionWorkNotification : public Poco::Notification {
public:
    typedef Poco::AutoPtr<MessageDecryptionWorkNotification> Ptr;

    /// The first text is not kept; the network service passes the peer id text twice.
    MessageDecryptionWorkNotification(const Data::RawDataPtr& data,
                                      const SessionKeyInfoPtr& keyInfo, const std::string&,
                                      const std::string& peer)
        : m_data(data), m_keyInfo(keyInfo), m_peer(peer)
    {
    }

    Data::RawDataPtr m_data;
    SessionKeyInfoPtr m_keyInfo;
    std::string m_peer;
};

}  // namespace Core
}  // namespace Orvane

#pragma once
// MessageEncryptionWorkNotification: an outgoing peer message on its way to the network.

#include "SessionKeyInfo.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/message/Message.h"

#include <Poco/AutoPtr.h>

#include <string>

namespace Orvane {
namespace Core {

/// One peer message with where it goes: the connection's key material, the peer's id text
/// (the key of the connection), the channel (0: "/p2p" at once; 1: "/p2pfts" through the
/// throttle), the peer's base URL, host, HTTPS flag and port. The encryption thread takes the
/// "SEND" wrapper; the network thread takes the encrypted carrier (message()), which the
/// throttle holds as a message item.
class MessageEncryptionWorkNotification : public System::MessageWorkNotification {
public:
    typedef Poco::AutoPtr<MessageEncryptionWorkNotification> Ptr;

    MessageEncryptionWorkNotification(const Data::MessagePtr& message,
                                      const SessionKeyInfoPtr& keyInfo, const std::string& peer,
                                      const std::string& url, const std::string& host,
                                      unsigned char ssl, unsigned int port, int channel)
        : System::MessageWorkNotification(message),
          m_keyInfo(keyInfo),
          m_peer(peer),
          m_channel(channel),
          m_url(url),
          m_host(host),
          m_ssl(ssl),
          m_port(port)
    {
    }

    SessionKeyInfoPtr m_keyInfo;
    std::string m_peer;
    int m_channel;
    std::string m_url;
    std::string m_host;
    unsigned char m_ssl;
    unsigned int m_port;
};

}  // namespace Core
}  // namespace Orvane

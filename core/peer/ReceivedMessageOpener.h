#pragma once
// ReceivedMessageOpener: from a received "message" body to the message a local service gets.

#include "CoreMessageAuthManager.h"
#include "ReceivedIVWindow.h"
#include "SessionKeyInfo.h"
#include "orvane/message/Message.h"
#include "orvane/message/RawData.h"
#include "orvane/util/AttemptsTracker.h"

#include <functional>
#include <string>

namespace Orvane {
namespace Core {

/// Opens a body that came in on a key-exchanged, verified connection: removes the connection
/// encryption, checks the authentication row and its role's inner encryption, refuses a copy
/// of a message already received on that connection, and applies the rules that keep peers
/// from the network and lookup services and from speaking for someone else. Each refusal is
/// logged on "Encryption" (the authentication's own lines on "AuthManager"). No lock: the
/// encryption thread alone uses it.
class ReceivedMessageOpener {
public:
    typedef std::function<bool(const Data::PeerID&)> BlockedTest;

    /// All three must outlive the opener.
    ReceivedMessageOpener(CoreMessageAuthManager& authManager, Util::AttemptsTracker& attempts,
                          ReceivedIVWindow& window);

    /// The replay window's name for the connection to `peer` with that session id.
    static std::string windowKey(const std::string& peer, const std::string& sessionID);

    /// The message to deliver, or null when it is dropped. `body` is decrypted in place.
    /// `peer` is the connection's peer id text, `ownPeerID` this computer's. Bytes that are
    /// no message throw (Orvane::Exception, or Poco's assertion for a string without its
    /// end); so does a group context that is no UUID (Poco::SyntaxException).
    Data::MessagePtr open(Data::RawData& body, const SessionKeyInfoPtr& keyInfo,
                          const std::string& peer, const std::string& ownPeerID,
                          const BlockedTest& isBlocked);

private:
    CoreMessageAuthManager& m_authManager;
    Util::AttemptsTracker& m_attempts;
    ReceivedIVWindow& m_window;
};

}  // namespace Core
}  // namespace Orvane

/*
 * Turns a received body into the message for a local service through a chain of checks, the first
 * failure ending it with null. open() removes the connection encryption, has the auth manager
 * unwrap the inner message, asks the window about the IV, then tests the inner message's service,
 * sender, addressee and block state. The order matters, since the later rules read ids from the
 * message that checkAuthMessage() hands back.
 */
#include "ReceivedMessageOpener.h"

#include "ConnectionInfo.h"
#include "PeerCrypto.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& openerLogger() { return Poco::Logger::get("Encryption"); }

}  // namespace

ReceivedMessageOpener::ReceivedMessageOpener(CoreMessageAuthManager& authManager,
                                             Util::AttemptsTracker& attempts,
                                             ReceivedIVWindow& window)
    : m_authManager(authManager), m_attempts(attempts), m_window(window)
{
}

std::string ReceivedMessageOpener::windowKey(const std::string& peer, const std::string& sessionID)
{
    // The session id keeps connections to one peer apart, so a new session id starts with an empty
    // window. Whoever calls forget() on the window needs this same text.
    return peer + " " + sessionID;
}

Data::MessagePtr ReceivedMessageOpener::open(Data::RawData& body, const SessionKeyInfoPtr& keyInfo,
                                             const std::string& peer, const std::string& ownPeerID,
                                             const BlockedTest& isBlocked)
{
    const unsigned int length = static_cast<unsigned int>(body.getTotalBytes());
    Data::MessagePtr decrypted;
    if (!ConnectionInfo::decryptMessageDH(body.getRawData(), length, decrypted, keyInfo)) {
        openerLogger().error("DecryptMessageDH Failed " + peer);
        return Data::MessagePtr();
    }
    // The row stays readable whatever the authentication does to the raw data.
    const std::string iv = PeerCrypto::rowText(*decrypted, "BootAuthentication", "IV");
    Data::MessagePtr message;
    if (!m_authManager.checkAuthMessage(decrypted, message, keyInfo->getKeyText(), m_attempts)) {
        openerLogger().error("Authentication Failed. Dropping Bad Message from " + peer);
        return Data::MessagePtr();
    }
    // Asked after authentication, so a message that fails it can neither use up an IV nor push
    // others out of the window. From here the IV is spent: a message dropped by a rule below
    // counts as a replay if it comes again.
    if (!m_window.admit(windowKey(peer, keyInfo->getSessionID()), iv)) {
        openerLogger().warning("Dropping replayed message from " + peer);
        return Data::MessagePtr();
    }
    const std::string fromPeer = message->getFromPeerID().toString();
    openerLogger().trace("Recv [#" + std::to_string(message->getSeqNumber()) + "] [" +
                         message->getToService() + "] [" + message->getOperation() + "] <-- " +
                         message->getFromPeerID().getBaseUser() + " (" + std::to_string(length) +
                         ")");
    if (message->getToService() == "CoreNetworkService" ||
        message->getToService() == "lookupservice") {
        openerLogger().warning("Dropping network message sent to NetworkService from " + fromPeer);
        return Data::MessagePtr();
    }
    if (fromPeer != peer) {
        openerLogger().warning(
            "Dropping recvd message because fromPeerID doesn't match connection: " + fromPeer);
        return Data::MessagePtr();
    }
    if (message->getToPeerID().toString() != ownPeerID) {
        openerLogger().warning(
            "Dropping recvd message " + message->getOperation() +
            " because toPeerID doesn't match our ID: " + message->getToPeerID().toString());
        return Data::MessagePtr();
    }
    // Tested last, so the id handed to isBlocked has already been matched to the connection's
    // peer.
    if (isBlocked(message->getFromPeerID())) {
        openerLogger().warning("Dropping recvd message from blocked PeerID. Ignoring: " + fromPeer);
        return Data::MessagePtr();
    }
    return message;
}

}  // namespace Core
}  // namespace Orvane

// The network service's connection establishment: the lookup service's "CONNECT", the
// received "connect" and "doconnect", the verification data of "VERIFYPEERINFO" and the own
// public address of "UPDATE_PUBLICIP".

#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "PeerConnectMessage.h"
#include "PeerCrypto.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

namespace {

const char* const kOnConnect = "Orvane::Core::CoreNetworkService::onConnect";
const char* const kHandleConnect = "Orvane::Core::CoreNetworkService::handleConnectEvent";
const char* const kHandleDoConnect = "Orvane::Core::CoreNetworkService::handleDoConnectEvent";
const char* const kOnVerifyPeerInfo = "Orvane::Core::CoreNetworkService::onVerifyPeerInfo";
const char* const kOnUpdatePublicIP = "Orvane::Core::CoreNetworkService::onUpdatePublicIP";

Poco::Logger& connectLogger() { return Poco::Logger::get("Network"); }

// Logs what a handler let escape, in the two forms of the service.
void logConnectCaught(const std::string& where)
{
    try {
        throw;
    } catch (const Poco::Exception& e) {
        connectLogger().error("Poco Exception in " + where + e.message());
    } catch (...) {
        connectLogger().error("Uncaught Exception in " + where);
    }
}

// A session identifier for a handshake: random, as it keys the handshake's encryption.
std::string newSessionID() { return Util::generateUUID().toString(); }

// The connect message as received: the body of the post.
Data::MessagePtr receivedConnectMessage(const Data::MessagePtr& post)
{
    return Data::MessagePtr(new Data::Message(post->getRawData(), post->getRawDataLen()));
}

}  // namespace

Data::MessagePtr CoreNetworkService::ownConnectMessage(const std::string& sessionID, bool relay)
{
    PeerConnectMessage::Fields fields;
    fields.publicAddress = m_publicAddress;
    fields.privateAddress = m_environment->privateAddress();
    fields.ssl = m_environment->servesHTTPS() ? 1 : 0;
    fields.port = m_environment->httpPort();
    fields.relay = relay ? 1 : 0;
    fields.haid = sessionID;
    return sendMessageSession(nullptr, PeerConnectMessage::make(fields), false);
}

CoreNetworkService::HandshakeAsked CoreNetworkService::askForHandshake(
    const Data::MessagePtr& carrier, const std::string& peer, const std::string& url,
    const std::string& host, int ssl, int port, std::string& token)
{
    MessageEncryptionWorkNotification item(carrier, SessionKeyInfoPtr(), peer, url, host,
                                           static_cast<unsigned char>(ssl),
                                           static_cast<unsigned int>(port), 0);
    // Its answer, a "connect" or the offer, comes through the gate as announced.
    m_gate.announce(peer, m_environment->now());
    HandshakeAsked asked;
    asked.peerOffers = peer > m_peerID;
    asked.posted = sendHTTP(item, asked.peerOffers ? "doconnect" : "connect", token);
    return asked;
}

void CoreNetworkService::onConnect(const void*, Data::MessagePtr& message)
{
    try {
        if (PeerCrypto::rowText(*message, "Network", "Passphrase") != m_passPhrase) {
            connectLogger().error("Bad Auth for CoreNetwork::onConnect");
            return;
        }
        const std::string peer = PeerCrypto::rowText(*message, "Network", "PEER");
        // This computer starts again: a handshake already under way with the peer ends too.
        m_replacements.erase(peer);
        cancelPosts(peer);
        if (find(peer)) {
            connectLogger().warning(
                "Clearing existing connection for this Peer, Initiating new connection to " + peer);
            disconnect(peer, true);
        } else {
            connectLogger().trace(
                "No existing connection for this Peer, Initiating new connection to " + peer);
        }

        const std::string sessionID = newSessionID();
        Data::MessagePtr carrier = ownConnectMessage(sessionID, m_environment->relayEnabled());
        if (!carrier) return;
        Data::VariantRow& request = (*message)["Network"];
        const std::string url = PeerCrypto::rowText(*message, "Network", "URL");
        const std::string host = PeerCrypto::rowText(*message, "Network", "HOST");
        const int ssl = request["SSL"].getInt();
        const int port = request["PORT"].getInt();
        // The directory gave this address for the peer.
        m_addressBook.note(peer, url);
        std::string token;
        const HandshakeAsked asked = askForHandshake(carrier, peer, url, host, ssl, port, token);
        if (!asked.posted) {
            connectLogger().error(
                (asked.peerOffers ? "Failed to doConnect to " : "Unable to Connect to ") + peer);
            disconnect(peer, false);
            return;
        }
        if (asked.peerOffers) return;
        m_connections.erase(peer);
        m_connections.emplace(peer, ConnectionInfo(&m_authManager, true, m_peerID, token, url, host,
                                                   ssl, port, sessionID));
        m_gate.opened(peer, m_environment->now());
    } catch (...) {
        logConnectCaught(kOnConnect);
    }
}

bool CoreNetworkService::acceptConnectPost(Data::MessagePtr& message, const char* ownIDLine,
                                           std::string& peer, std::string& token,
                                           PeerConnectMessage::Fields& fields,
                                           PeerConnectMessage::Address& address, bool& known)
{
    if (!m_active) return false;
    peer = PeerCrypto::rowText(*message, "HTTPRequest", "frompeer");
    token = PeerCrypto::rowText(*message, "HTTPRequest", "token");
    if (peer == m_peerID) {
        connectLogger().trace(ownIDLine);
        return false;
    }
    Data::MessagePtr connect = receivedConnectMessage(message);
    fields = PeerConnectMessage::read(*connect);
    if (!chooseConnectAddress(fields, peer, address)) return false;
    // Before anything changes: a refused post leaves even the sender's record as it was.
    bool announced = false;
    if (!admitHandshake(message, peer, address.url, known, announced)) return false;
    // The new handshake takes the place of one still under way, and its posts end.
    m_replacements.erase(peer);
    cancelPosts(peer);
    auto reverification = m_reverifications.find(peer);
    if (reverification != m_reverifications.end() && reverification->second.started) {
        if (announced && reverification->second.session.empty()) {
            // The answer to the "doconnect" of our re-verification: its handshake is ours.
            reverification->second.session = fields.haid;
        } else {
            // Ours gave way to the peer's; ours starts again should the peer's not prove it.
            reverification->second = Reverification();
            reverification->second.since = m_environment->now();
        }
    }
    // Anyone can post in the peer's name: what the post starts has to prove itself before a
    // verified connection gives way to it.
    if (findReady(peer)) {
        connectLogger().trace("Keeping the verified connection to " + peer +
                              " until the new handshake is verified");
        return true;
    }
    if (find(peer)) {
        connectLogger().trace("Removing existing connection for this Peer " + peer);
        disconnect(peer, false);
    }
    connectLogger().trace("No existing connection for this Peer, Initiating new connection to " +
                          peer);
    return true;
}

bool CoreNetworkService::isHandshakeOpen(const std::string& peer)
{
    if (m_replacements.count(peer)) return true;
    ConnectionInfo* record = find(peer);
    return record && !(record->isKeyExchanged() && record->isVerified());
}

ConnectionInfo& CoreNetworkService::placeHandshake(const std::string& peer,
                                                   const ConnectionInfo& record)
{
    ConnectionTable& table = findReady(peer) ? m_replacements : m_connections;
    table.erase(peer);
    return table.emplace(peer, record).first->second;
}

ConnectionInfo* CoreNetworkService::handshakeRecord(const std::string& peer)
{
    auto replacement = m_replacements.find(peer);
    return replacement != m_replacements.end() ? &replacement->second : find(peer);
}

void CoreNetworkService::dropHandshake(const std::string& peer)
{
    cancelPosts(peer);
    auto replacement = m_replacements.find(peer);
    auto reverification = m_reverifications.find(peer);
    if (replacement != m_replacements.end() && reverification != m_reverifications.end() &&
        reverification->second.started &&
        replacement->second.getSessionID() == reverification->second.session) {
        endUnproven(peer, "its handshake failed");
        return;
    }
    if (m_replacements.erase(peer)) {
        connectLogger().trace("Dropped the new handshake with " + peer +
                              "; its verified connection stays");
        return;
    }
    disconnect(peer, false);
}

void CoreNetworkService::handshakeVerified(const std::string& peer)
{
    auto replacement = m_replacements.find(peer);
    if (replacement != m_replacements.end()) {
        connectLogger().trace("Replacing the connection to " + peer +
                              " with its newly verified one");
        const ConnectionInfo record = replacement->second;
        m_replacements.erase(replacement);
        auto old = m_connections.find(peer);
        if (old != m_connections.end()) {
            endConnection(peer, old->second);
            m_connections.erase(old);
            raiseDisconnectEvent(peer);
        }
        m_connections.emplace(peer, record);
    }
    ConnectionInfo* record = find(peer);
    if (!record) return;
    // The peer proved itself at this address, and again if its connection was in doubt.
    m_addressBook.note(peer, record->getURL());
    m_verifiedPeers->set(peer, verifiedConnection(*record));
    m_reverifications.erase(peer);
    generatePeerNetworkEvent(*record, record->isMaster(), peer, record->getSessionKeyInfo());
}

bool CoreNetworkService::admitHandshake(const Data::MessagePtr& message, const std::string& peer,
                                        const std::string& url, bool& known, bool& announced)
{
    const std::string address = postAddress(message);
    // Anyone can post in a group peer's name; the address it names for its answers is the
    // real peer's only when this computer found the peer there. The membership, read from
    // memory, is asked only then.
    known = m_addressBook.knows(peer, url) && isGroupPeer(peer);
    const HandshakeGate::Admission admission = m_gate.admit(
        peer, address, m_environment->now(),
        [this](const std::string& p) { return isHandshakeOpen(p); }, known);
    switch (admission.verdict) {
    case HandshakeGate::Verdict::Admitted:
        // An answer to our own request counts as known too, and is posted as such.
        known = admission.known;
        announced = admission.announced;
        if (!admission.evicted.empty()) {
            connectLogger().trace("Too many open handshakes, dropping the one with " +
                                  admission.evicted + " for " + peer);
            dropHandshake(admission.evicted);
        }
        return true;
    case HandshakeGate::Verdict::Full:
        connectLogger().trace("Too many open handshakes, refusing connect from " + peer);
        return false;
    case HandshakeGate::Verdict::TooOften:
        connectLogger().trace("Too many handshakes from " + address + ", refusing connect from " +
                              peer);
        return false;
    }
    return false;
}

void CoreNetworkService::expireHandshakes()
{
    for (const std::string& peer : m_gate.expired(
             m_environment->now(), [this](const std::string& p) { return isHandshakeOpen(p); })) {
        connectLogger().trace("Handshake timed out with " + peer);
        dropHandshake(peer);
    }
}

bool CoreNetworkService::chooseConnectAddress(const PeerConnectMessage::Fields& fields,
                                              const std::string& peer,
                                              PeerConnectMessage::Address& address)
{
    if (PeerConnectMessage::chooseAddress(fields, m_publicAddress, Data::PeerID(peer), address))
        return true;
    connectLogger().error("Bad address in connect message from " + peer);
    return false;
}

void CoreNetworkService::handleConnectEvent(Data::MessagePtr& message)
{
    try {
        std::string peer, token;
        PeerConnectMessage::Fields fields;
        PeerConnectMessage::Address address;
        bool known = false;
        if (!acceptConnectPost(message, "Connect Recvd with From Peer set to our PeerID, Rejecting",
                               peer, token, fields, address, known))
            return;

        ConnectionInfo& record = placeHandshake(
            peer, ConnectionInfo(&m_authManager, false, m_peerID, token, address.url, address.host,
                                 address.ssl, address.port, fields.haid));
        Data::MessagePtr offer;
        if (!record.generateInitatedDHHandshake(offer)) {
            connectLogger().error("generateInitatedDHHandshake failed");
            return;
        }
        connectLogger().trace(peer + " Using URL " + address.url);
        Data::MessagePtr carrier = sendMessageSession(&record, offer, true);
        if (!carrier) return;
        // A token other than the one of the "connect" means the peer has started again since.
        postAside(carrier, peer, address, "dhhandshake", known, fields.haid,
                  [token](bool posted, const std::string& reply) {
            if (!posted || reply != token) connectLogger().error("DH Handshake failed");
        });
    } catch (...) {
        logConnectCaught(kHandleConnect);
    }
}

void CoreNetworkService::handleDoConnectEvent(Data::MessagePtr& message)
{
    try {
        std::string peer, token;
        PeerConnectMessage::Fields fields;
        PeerConnectMessage::Address address;
        bool known = false;
        if (!acceptConnectPost(message,
                               "DO Connect Recvd with From Peer set to our PeerID, Rejecting", peer,
                               token, fields, address, known))
            return;
        connectLogger().trace(peer + " URL " + address.url);

        const std::string sessionID = newSessionID();
        placeHandshake(peer, ConnectionInfo(&m_authManager, false, m_peerID, token, address.url,
                                            address.host, address.ssl, address.port, sessionID));
        Data::MessagePtr carrier = ownConnectMessage(sessionID, m_environment->relayActive());
        // A token other than the one of the "doconnect" means the peer has started again since.
        const PostDone done =
            [this, peer, sessionID, token](bool posted, const std::string& reply) {
            if (posted && reply == token) return;
            connectLogger().error("P2P Connect failed");
            // Only the record this post was for: a newer handshake may have replaced it.
            ConnectionInfo* record = handshakeRecord(peer);
            if (record && record->getSessionID() == sessionID) dropHandshake(peer);
        };
        if (carrier)
            postAside(carrier, peer, address, "connect", known, sessionID, done);
        else
            done(false, std::string());
    } catch (...) {
        logConnectCaught(kHandleDoConnect);
    }
}

void CoreNetworkService::onVerifyPeerInfo(const void*, Data::MessagePtr& message)
{
    try {
        if (PeerCrypto::rowText(*message, "Network", "Passphrase") != m_passPhrase) {
            connectLogger().error("Bad Auth for CoreNetwork::onVerifyPeerInfo Now");
            return;
        }
        const std::string peer = PeerCrypto::rowText(*message, "Network", "VerifyPeerInfoID");
        connectLogger().trace("onVerifyPeerInfo for " + peer);
        const std::string seed = PeerCrypto::rowText(*message, "Network", "VerifyPeerInfoSeed");
        const std::string answer = PeerCrypto::rowText(*message, "Network", "VerifyPeerInfoAnswer");
        ConnectionInfo* record = handshakeRecord(peer);
        if (!record) {
            connectLogger().trace("Unable to find connection for " + peer + " verification data");
            return;
        }
        record->setVerificationData(PeerVerificationInfo(seed, answer));
        Data::MessagePtr challenge;
        if (!record->generateVerificationMessage(challenge)) return;
        // The answer's token is not compared: a restarted peer fails the challenge anyway.
        postStepAside(*record, sendMessageSession(record, challenge, true), peer, "verify",
                      [this, peer](ConnectionInfo&, bool posted) {
            if (posted) return;
            connectLogger().error("Sending Verify failed");
            dropHandshake(peer);
        });
    } catch (...) {
        logConnectCaught(kOnVerifyPeerInfo);
    }
}

void CoreNetworkService::onUpdatePublicIP(const void*, Data::MessagePtr& message)
{
    try {
        const std::string address = PeerCrypto::rowText(*message, "Network", "IP");
        connectLogger().trace("onUpdatePublicIP for " + address);
        m_publicAddress = address;
    } catch (...) {
        logConnectCaught(kOnUpdatePublicIP);
    }
}

}  // namespace Core
}  // namespace Orvane

// The network service's connection establishment: the lookup service's "CONNECT", our own
// requests for a connection, the received "connect" and "doconnect", the handshake records,
// the verification data of "VERIFYPEERINFO" and the own public address of "UPDATE_PUBLICIP".

#include "CoreLookupService.h"
#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "PeerConnectMessage.h"
#include "PeerCrypto.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Logger.h>

#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

const char* const kOnConnect = "Orvane::Core::CoreNetworkService::onConnect";
const char* const kHandleConnect = "Orvane::Core::CoreNetworkService::handleConnectEvent";
const char* const kHandleDoConnect = "Orvane::Core::CoreNetworkService::handleDoConnectEvent";
const char* const kOnVerifyPeerInfo = "Orvane::Core::CoreNetworkService::onVerifyPeerInfo";
const char* const kOnUpdatePublicIP = "Orvane::Core::CoreNetworkService::onUpdatePublicIP";

// How long our own request waits for its answer before it is posted again, and how soon a
// request the peer makes of us has ours posted again at the earliest.
const Poco::Timespan kSeekAgainAfter(3, 0);
const Poco::Timespan kSeekAgainAtLeast(1, 0);
// How long our own request is kept without a connection verified both ways.
const Poco::Timespan kSeekFor(60, 0);
// How long an echo waits for the offer made under it, and how many wait for each peer.
const Poco::Timespan kEchoFor(30, 0);
const std::size_t kEchoesPerPeer = 8;
// Look-ups of a peer for posts naming an address not noted for it: one a peer in this time,
// and for peers outside the owner's groups this many a minute in all.
const Poco::Timespan kLookUpEvery(30, 0);
const std::size_t kStrangerLookupsPerMinute = 10;
// Our own requests under way at once.
const std::size_t kSeekingBound = 256;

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

void CoreNetworkService::onConnect(const void*, Data::MessagePtr& message)
{
    try {
        if (PeerCrypto::rowText(*message, "Network", "Passphrase") != m_passPhrase) {
            connectLogger().error("Bad Auth for CoreNetwork::onConnect");
            return;
        }
        const std::string peer = PeerCrypto::rowText(*message, "Network", "PEER");
        Data::VariantRow& request = (*message)["Network"];
        PeerConnectMessage::Address address;
        address.url = PeerCrypto::rowText(*message, "Network", "URL");
        address.host = PeerCrypto::rowText(*message, "Network", "HOST");
        address.ssl = request["SSL"].getInt();
        address.port = request["PORT"].getInt();
        // The directory gave this address for the peer.
        m_addressBook.note(peer, address);
        if (findReady(peer)) {
            connectLogger().warning(
                "Clearing existing connection for this Peer, Initiating new connection to " + peer);
            disconnect(peer, true);
        } else if (m_seeking.count(peer) || find(peer)) {
            connectLogger().trace("Seeking a connection to " + peer + " again at " + address.url);
        } else {
            connectLogger().trace(
                "No existing connection for this Peer, Initiating new connection to " + peer);
        }
        seek(peer, address);
    } catch (...) {
        logConnectCaught(kOnConnect);
    }
}

void CoreNetworkService::seek(const std::string& peer, const PeerConnectMessage::Address& address)
{
    auto found = m_seeking.find(peer);
    if (found == m_seeking.end()) {
        if (m_seeking.size() >= kSeekingBound) {
            connectLogger().trace("Too many connections sought, not seeking one to " + peer);
            return;
        }
        found = m_seeking.emplace(peer, Seeking()).first;
        found->second.since = m_environment->now();
    }
    found->second.address = address;
    postSeeking(peer);
}

void CoreNetworkService::postSeeking(const std::string& peer)
{
    auto found = m_seeking.find(peer);
    if (found == m_seeking.end()) return;
    Seeking& seeking = found->second;
    seeking.lastPost = m_environment->now();
    // The computer with the smaller id makes the offer: it asks the other for the "connect"
    // that carries the session it offers under.
    const bool offers = peer > m_peerID;
    const std::string session = newSessionID();
    if (offers) seeking.session = session;
    const char* type = offers ? "doconnect" : "connect";
    Data::MessagePtr carrier = ownConnectMessage(session, m_environment->relayEnabled());
    if (!carrier) return;
    postAside(carrier, peer, seeking.address, type, "seek:" + session,
              [this, peer, session, offers](bool posted, const std::string&, PostOutcome outcome) {
        auto current = m_seeking.find(peer);
        if (posted || current == m_seeking.end()) return;
        // Only the latest post of the seeking speaks for it.
        if (offers && current->second.session != session) return;
        if (outcome == PostOutcome::Refused) {
            // The peer answered: it is not logged in, or, refusing our "connect", it seeks the
            // connection itself and waits for our echo of its own request.
            connectLogger().trace(peer + " refused our " + (offers ? "doconnect" : "connect"));
            if (!offers) return;
        } else {
            connectLogger().error((offers ? "Failed to doConnect to " : "Unable to Connect to ") +
                                  peer);
        }
        m_seeking.erase(current);
        ConnectionInfo* record = find(peer);
        if (record && !(record->isKeyExchanged() && record->isVerified()))
            disconnect(peer, false);
        else if (!record)
            connectLogger().trace("Missing Connection for Disconnect. Ignoring.");
    });
}

bool CoreNetworkService::readConnectPost(Data::MessagePtr& message, const char* ownIDLine,
                                         std::string& peer, std::string& token,
                                         PeerConnectMessage::Fields& fields)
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
    PeerConnectMessage::Address named;
    if (!PeerConnectMessage::chooseAddress(fields, m_publicAddress, Data::PeerID(peer), named)) {
        connectLogger().error("Bad address in connect message from " + peer);
        return false;
    }
    return true;
}

bool CoreNetworkService::requestAddress(const std::string& peer, const char* type,
                                        const PeerConnectMessage::Fields& fields,
                                        PeerConnectMessage::Address& address)
{
    // Nothing posted in the peer's name ends or replaces its verified connection.
    if (findReady(peer)) {
        wantProbe(peer, std::string("a ") + type);
        return false;
    }
    const bool noted = m_addressBook.latest(peer, address);
    PeerConnectMessage::Address chosen;
    if (PeerConnectMessage::chooseAddress(fields, m_publicAddress, Data::PeerID(peer), chosen) &&
        !m_addressBook.knows(peer, chosen.url)) {
        // Anyone may post in the peer's name, naming any address: only the directory says
        // where the peer is.
        connectLogger().trace("A post in the name of " + peer + " names " + chosen.url +
                              ", where it was not found; looking it up");
        findPeer(peer);
    } else if (!noted) {
        findPeer(peer);
    }
    return noted;
}

void CoreNetworkService::findPeer(const std::string& peer)
{
    const Poco::Timestamp now = m_environment->now();
    auto last = m_lookedUp.find(peer);
    if (last != m_lookedUp.end() && now - last->second < kLookUpEvery.totalMicroseconds()) return;
    if (!isGroupPeer(peer)) {
        while (!m_strangerLookups.empty() &&
               now - m_strangerLookups.front() >= Poco::Timespan(60, 0).totalMicroseconds())
            m_strangerLookups.pop_front();
        if (m_strangerLookups.size() >= kStrangerLookupsPerMinute) return;
        m_strangerLookups.push_back(now);
    }
    // Bounded like the address book: the oldest look-up is forgotten first.
    if (m_lookedUp.size() >= 1024 && last == m_lookedUp.end()) {
        auto oldest =
            std::min_element(m_lookedUp.begin(), m_lookedUp.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        m_lookedUp.erase(oldest);
    }
    m_lookedUp[peer] = now;
    m_lookupService->findPeer(Data::PeerID(peer));
}

ConnectionInfo& CoreNetworkService::openHandshake(const std::string& peer,
                                                  const std::string& session,
                                                  const std::string& token,
                                                  const PeerConnectMessage::Address& address)
{
    cancelPosts(peer);
    if (find(peer)) {
        connectLogger().trace("Removing existing connection for this Peer " + peer);
        disconnect(peer, false);
    }
    m_echoes.erase(peer);
    ConnectionInfo& record =
        m_connections
            .emplace(peer, ConnectionInfo(&m_authManager, false, m_peerID, token, address.url,
                                          address.host, address.ssl, address.port, session))
            .first->second;
    m_gate.opened(peer, m_environment->now());
    return record;
}

void CoreNetworkService::handleConnectEvent(Data::MessagePtr& message)
{
    try {
        std::string peer, token;
        PeerConnectMessage::Fields fields;
        if (!readConnectPost(message, "Connect Recvd with From Peer set to our PeerID, Rejecting",
                             peer, token, fields))
            return;
        // Only the computer with the greater id sends "connect": the other makes the offer.
        if (peer < m_peerID) {
            connectLogger().trace("Dropping a connect from " + peer +
                                  ", which makes the offer itself");
            return;
        }
        auto seeking = m_seeking.find(peer);
        if (seeking != m_seeking.end() && !seeking->second.session.empty() &&
            fields.haid == seeking->second.session) {
            // The echo of our own "doconnect": its session is the one we chose, sent only to
            // the peer's own address.
            const PeerConnectMessage::Address address = seeking->second.address;
            // Progress: the request is posted again only if this handshake stalls.
            seeking->second.lastPost = m_environment->now();
            connectLogger().trace(peer + " Using URL " + address.url);
            ConnectionInfo& record = openHandshake(peer, fields.haid, token, address);
            Data::MessagePtr offer;
            if (!record.generateInitatedDHHandshake(offer)) {
                connectLogger().error("generateInitatedDHHandshake failed");
                return;
            }
            postStepAside(record, sendMessageSession(&record, offer, true), peer, "dhhandshake",
                          [this, peer, token](ConnectionInfo& current, bool posted,
                                              const std::string& reply) {
                // A token other than the one of the "connect" means the peer has started again.
                if (posted && reply == token) return;
                connectLogger().error("DH Handshake failed");
                if (!current.isKeyExchanged()) dropHandshake(peer);
            });
            return;
        }
        // A request of the peer, or a post in its name: it only has us ask for a connection.
        PeerConnectMessage::Address address;
        if (!requestAddress(peer, "connect", fields, address)) return;
        if (seeking != m_seeking.end()) {
            // The peer asks again: our request is posted again, unless it was just posted or
            // its handshake is under way.
            const ConnectionInfo* record = find(peer);
            if (!record && m_environment->now() - seeking->second.lastPost >=
                               kSeekAgainAtLeast.totalMicroseconds())
                postSeeking(peer);
            return;
        }
        // A peer's request starts ours at most once a second, however many are posted in its
        // name.
        const Poco::Timestamp now = m_environment->now();
        auto last = m_soughtAt.find(peer);
        if (last != m_soughtAt.end() && now - last->second < kSeekAgainAtLeast.totalMicroseconds())
            return;
        m_soughtAt[peer] = now;
        connectLogger().trace(
            "No existing connection for this Peer, Initiating new connection to " + peer);
        seek(peer, address);
    } catch (...) {
        logConnectCaught(kHandleConnect);
    }
}

void CoreNetworkService::handleDoConnectEvent(Data::MessagePtr& message)
{
    try {
        std::string peer, token;
        PeerConnectMessage::Fields fields;
        if (!readConnectPost(message,
                             "DO Connect Recvd with From Peer set to our PeerID, Rejecting", peer,
                             token, fields))
            return;
        // Only the computer with the smaller id sends "doconnect": it makes the offer.
        if (peer > m_peerID || fields.haid.empty()) {
            connectLogger().trace("Dropping a doconnect from " + peer);
            return;
        }
        PeerConnectMessage::Address address;
        if (!requestAddress(peer, "doconnect", fields, address)) return;
        connectLogger().trace(peer + " URL " + address.url);
        echoDoConnect(peer, fields.haid, token, address);
    } catch (...) {
        logConnectCaught(kHandleDoConnect);
    }
}

void CoreNetworkService::echoDoConnect(const std::string& peer, const std::string& session,
                                       const std::string& token,
                                       const PeerConnectMessage::Address& address)
{
    std::vector<Echo>& echoes = m_echoes[peer];
    for (const Echo& echo : echoes)
        if (echo.session == session) return;
    if (echoes.size() >= kEchoesPerPeer) echoes.erase(echoes.begin());
    Echo echo;
    echo.session = session;
    echo.token = token;
    echo.address = address;
    echo.since = m_environment->now();
    echoes.push_back(echo);
    Data::MessagePtr carrier = ownConnectMessage(session, m_environment->relayActive());
    if (!carrier) return;
    postAside(
        carrier, peer, address, "connect", "echo:" + session,
        [this, peer, session, token](bool posted, const std::string& reply, PostOutcome outcome) {
        auto found = m_echoes.find(peer);
        if (found == m_echoes.end()) return;
        std::vector<Echo>& current = found->second;
        auto echo = std::find_if(current.begin(), current.end(),
                                 [&](const Echo& e) { return e.session == session; });
        if (echo == current.end()) return;
        // A token other than the one of the "doconnect" means the peer has started again.
        if (!posted || reply != token) {
            // A refusal: the peer no longer seeks this session (it asked again meanwhile, or
            // never did).
            if (outcome == PostOutcome::Refused)
                connectLogger().trace(peer + " refused our echo of " + session);
            else
                connectLogger().error("P2P Connect failed");
            current.erase(echo);
            if (current.empty()) m_echoes.erase(found);
            return;
        }
        echo->taken = true;
        const Data::MessagePtr offer = echo->offer;
        echo->offer.reset();
        if (offer) takeOffer(offer, peer, session);
        });
}

void CoreNetworkService::dropHandshake(const std::string& peer)
{
    cancelPosts(peer);
    ConnectionInfo* record = find(peer);
    if (!record || (record->isKeyExchanged() && record->isVerified())) return;
    disconnect(peer, false);
}

void CoreNetworkService::handshakeVerified(const std::string& peer)
{
    ConnectionInfo* record = find(peer);
    if (!record) return;
    // The peer proved itself at this address.
    m_addressBook.note(peer, recordAddress(*record));
    m_verifiedPeers->set(peer, verifiedConnection(*record));
    forgetHandshakes(peer);
    m_soughtAt.erase(peer);
    generatePeerNetworkEvent(*record, record->isMaster(), peer, record->getSessionKeyInfo());
}

void CoreNetworkService::forgetHandshakes(const std::string& peer)
{
    m_seeking.erase(peer);
    m_echoes.erase(peer);
    m_probes.erase(peer);
}

void CoreNetworkService::tickHandshakes()
{
    const Poco::Timestamp now = m_environment->now();
    for (const std::string& peer : m_gate.expired(now, [this](const std::string& p) {
             ConnectionInfo* record = find(p);
             return record && !(record->isKeyExchanged() && record->isVerified());
         })) {
        connectLogger().trace("Handshake timed out with " + peer);
        dropHandshake(peer);
    }
    std::vector<std::string> again, ended;
    for (const auto& entry : m_seeking) {
        const std::string& peer = entry.first;
        const Seeking& seeking = entry.second;
        if (now - seeking.since >= kSeekFor.totalMicroseconds()) {
            ended.push_back(peer);
            continue;
        }
        // Posted again after a while without progress: no record yet (for the computer with
        // the greater id, none asking for our echo either), or one whose offer found no answer.
        const ConnectionInfo* record = find(peer);
        if (record && record->isKeyExchanged()) continue;
        if (!record && peer < m_peerID && m_echoes.count(peer)) continue;
        if (now - seeking.lastPost >= kSeekAgainAfter.totalMicroseconds()) again.push_back(peer);
    }
    for (const std::string& peer : ended) {
        connectLogger().trace("No connection to " + peer + " came of our request");
        m_seeking.erase(peer);
    }
    for (const std::string& peer : again) postSeeking(peer);
    for (auto it = m_echoes.begin(); it != m_echoes.end();) {
        std::vector<Echo>& echoes = it->second;
        echoes.erase(
            std::remove_if(
                echoes.begin(), echoes.end(),
                [&](const Echo& e) { return now - e.since >= kEchoFor.totalMicroseconds(); }),
            echoes.end());
        it = echoes.empty() ? m_echoes.erase(it) : std::next(it);
    }
    std::vector<std::string> probes;
    for (const auto& entry : m_probes)
        if (entry.second.due && !entry.second.underWay) probes.push_back(entry.first);
    for (const std::string& peer : probes) startProbe(peer);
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
        ConnectionInfo* record = find(peer);
        if (!record) {
            connectLogger().trace("Unable to find connection for " + peer + " verification data");
            return;
        }
        record->setVerificationData(PeerVerificationInfo(seed, answer));
        Data::MessagePtr challenge;
        if (!record->generateVerificationMessage(challenge)) return;
        // The answer's token is not compared: a restarted peer fails the challenge anyway.
        postStepAside(*record, sendMessageSession(record, challenge, true), peer, "verify",
                      [this, peer](ConnectionInfo&, bool posted, const std::string&) {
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

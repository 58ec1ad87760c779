// The network service's disconnections, its connection event and the requests that ask for
// them; a received goodbye and the re-verification it starts.

#include "CoreEncryptionThread.h"
#include "CoreLookupService.h"
#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "PeerCrypto.h"
#include "PeerNetworkEvents.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Logger.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Timespan.h>

#include <vector>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& disconnectLogger() { return Poco::Logger::get("Network"); }

// How long after a goodbye that passed its checks the peer has to start a handshake of its own
// (it does so when it only meant to connect again) before this computer starts its own; and how
// long that one may take before the connection ends.
const Poco::Timespan kReverifyGrace(2, 0);
const Poco::Timespan kReverifyWithin(10, 0);
// The least time between the starts of two of this computer's re-verification handshakes with
// one peer: each costs one of the peer's handshakes of this computer's address, of which its
// gate takes only a few a minute, so that goodbyes forged once a second cannot spend them all
// and have the peer refuse the one that matters.
const Poco::Timespan kReverifyEvery(10, 0);

// Logs what a member let escape, in the two forms of the service.
void logCaught(const std::string& where)
{
    try {
        throw;
    } catch (const Poco::Exception& e) {
        disconnectLogger().error("Poco Exception in " + where + e.message());
    } catch (...) {
        disconnectLogger().error("Uncaught Exception in " + where);
    }
}

}  // namespace

bool CoreNetworkService::tellDisconnect(ConnectionInfo& record, const std::string& peer)
{
    // Only a verified connection or an address the peer was found at: the record of a
    // handshake under way that the peer started holds the address its post named, which anyone
    // may have chosen.
    if (!(record.isKeyExchanged() && record.isVerified()) &&
        !m_addressBook.knows(peer, record.getURL()))
        return true;
    Data::MessagePtr goodbye =
        Util::MessageUtil::createNewMessage("CoreNetworkService", "DISCONNECT");
    return postHandshake(record, sendMessageSession(nullptr, goodbye, false), peer, "disconnect");
}

void CoreNetworkService::raiseDisconnectEvent(const std::string& peer)
{
    Data::MessagePtr event = PeerNetworkEvents::makeDisconnectEvent(peer);
    m_lookupService->onMessage(this, event);
    post(event);
}

void CoreNetworkService::endConnection(const std::string& peer, ConnectionInfo& record)
{
    const SessionKeyInfoPtr keyInfo = record.getSessionKeyInfo();
    if (keyInfo) m_encryptionThread->onConnectionEnded(peer, keyInfo->getSessionID());
    m_sessions.drop(peer);
    // Its messages still waiting would go out on a connection that no longer exists.
    m_sender.end(peer, record.getSessionID());
}

void CoreNetworkService::disconnect(const std::string& peer, bool tell)
{
    try {
        auto found = m_connections.find(peer);
        if (found == m_connections.end()) {
            disconnectLogger().trace("Missing Connection for Disconnect. Ignoring.");
            return;
        }
        if (tell && !tellDisconnect(found->second, peer))
            disconnectLogger().trace("Sending disconnect failed");
        Data::MessagePtr event = PeerNetworkEvents::makeDisconnectEvent(peer);
        endConnection(peer, found->second);
        m_connections.erase(found);
        m_verifiedPeers->remove(peer);
        m_reverifications.erase(peer);
        m_lastReverification.erase(peer);
        // A handshake with no record left has no more posts to make.
        if (!m_replacements.count(peer)) cancelPosts(peer);
        m_lookupService->onMessage(this, event);
        post(event);
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::disconnect");
    }
}

void CoreNetworkService::disconnectAll()
{
    try {
        for (auto& entry : m_connections) {
            if (!tellDisconnect(entry.second, entry.first))
                disconnectLogger().trace("Sending disconnect failed");
            raiseDisconnectEvent(entry.first);
            endConnection(entry.first, entry.second);
        }
        m_connections.clear();
        m_replacements.clear();
        m_verifiedPeers->clear();
        m_reverifications.clear();
        m_lastReverification.clear();
        m_poster.cancelAll();
        m_knownPoster.cancelAll();
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::disconnectAll");
    }
}

void CoreNetworkService::handleGoodbye(const Data::MessagePtr& message, const std::string& peer)
{
    const std::string token = PeerCrypto::rowText(*message, "HTTPRequest", "token");
    ConnectionInfo* record = findReady(peer);
    if (!record) {
        // A handshake's record holds the start time of the peer it is made with, whichever
        // side began it: a goodbye from another start of the peer, or in its name by anyone
        // else, leaves the handshake to finish.
        const ConnectionInfo* handshake = find(peer);
        if (handshake && !handshake->getConnToken().empty() && handshake->getConnToken() != token) {
            disconnectLogger().trace("Dropping a disconnect that the handshake with " + peer +
                                     " was not made with");
            return;
        }
        disconnect(peer, false);
        return;
    }
    Poco::Net::IPAddress address;
    Poco::Net::IPAddress::tryParse(postAddress(message), address);
    const VerifiedPeers::Connection connection = verifiedConnection(*record);
    if (!VerifiedPeers::fits(connection, token, address, postRelayed(message))) {
        disconnectLogger().trace("Dropping a disconnect that the connection of " + peer +
                                 " did not send (from " + address.toString() +
                                 (postRelayed(message) ? " through the relay" : "") +
                                 "; the connection's posts come from " + connection.address +
                                 (connection.relayed ? " through the relay" : "") + ")");
        return;
    }
    if (m_reverifications.count(peer)) {
        disconnectLogger().trace("The connection to " + peer + " is being verified already");
        return;
    }
    disconnectLogger().trace("Verifying the connection to " + peer + " again after its disconnect");
    m_reverifications[peer].since = m_environment->now();
}

void CoreNetworkService::startReverification(const std::string& peer)
{
    ConnectionInfo* record = findReady(peer);
    if (!record) {
        m_reverifications.erase(peer);
        return;
    }
    Reverification& reverification = m_reverifications[peer];
    reverification.started = true;
    reverification.startedAt = m_environment->now();
    reverification.session.clear();
    m_lastReverification[peer] = reverification.startedAt;
    disconnectLogger().trace("Asking " + peer + " to prove itself again with a new handshake");
    // The address the connection proved itself at, not one a post names.
    const std::string url = record->getURL();
    const std::string host = record->getHost();
    const int ssl = record->getSSL();
    const int port = record->getPort();
    const std::string sessionID = Util::generateUUID().toString();
    Data::MessagePtr carrier = ownConnectMessage(sessionID, m_environment->relayEnabled());
    if (!carrier) {
        endUnproven(peer, "no connect message");
        return;
    }
    std::string token;
    const HandshakeAsked asked = askForHandshake(carrier, peer, url, host, ssl, port, token);
    if (!asked.posted) {
        endUnproven(peer, asked.peerOffers ? "its doconnect failed" : "its connect failed");
        return;
    }
    if (asked.peerOffers) return;
    if (!findReady(peer)) return;
    m_reverifications[peer].session = sessionID;
    placeHandshake(peer, ConnectionInfo(&m_authManager, true, m_peerID, token, url, host, ssl, port,
                                        sessionID));
    m_gate.opened(peer, m_environment->now());
}

void CoreNetworkService::endUnproven(const std::string& peer, const std::string& why)
{
    disconnectLogger().trace("Ending the connection to " + peer +
                             ", which did not prove itself again: " + why);
    m_reverifications.erase(peer);
    m_replacements.erase(peer);
    cancelPosts(peer);
    disconnect(peer, false);
}

void CoreNetworkService::tickReverifications()
{
    const Poco::Timestamp now = m_environment->now();
    std::vector<std::string> start, end;
    for (auto it = m_reverifications.begin(); it != m_reverifications.end();) {
        const std::string& peer = it->first;
        const Reverification& reverification = it->second;
        if (!findReady(peer)) {
            it = m_reverifications.erase(it);
            continue;
        }
        if (reverification.started) {
            if (now - reverification.startedAt > kReverifyWithin.totalMicroseconds())
                end.push_back(peer);
        } else if (now - reverification.since >= kReverifyGrace.totalMicroseconds() &&
                   !m_replacements.count(peer)) {
            // The peer started no handshake of its own, or its own failed.
            auto last = m_lastReverification.find(peer);
            if (last == m_lastReverification.end() ||
                now - last->second >= kReverifyEvery.totalMicroseconds())
                start.push_back(peer);
        }
        ++it;
    }
    for (const std::string& peer : end) endUnproven(peer, "it took too long");
    for (const std::string& peer : start) startReverification(peer);
}

void CoreNetworkService::onDisconnect(const void*, Data::MessagePtr& message)
{
    try {
        if (PeerCrypto::rowText(*message, "Network", "Passphrase") != m_passPhrase) {
            disconnectLogger().error("Bad Auth for CoreNetwork::onDisconnect");
            return;
        }
        disconnect(PeerCrypto::rowText(*message, "Network", "PeerID"), true);
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::onDisconnect");
    }
}

void CoreNetworkService::onDisconnectAll(const void*, Data::MessagePtr& message)
{
    try {
        if (PeerCrypto::rowText(*message, "Network", "Passphrase") != m_passPhrase) {
            disconnectLogger().error("Bad Auth for CoreNetwork::onDisconnectAll Now");
            return;
        }
        disconnectAll();
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::onDisconnectAll");
    }
}

void CoreNetworkService::generatePeerNetworkEvent(ConnectionInfo& record, bool master,
                                                  const std::string& peer,
                                                  const SessionKeyInfoPtr& keyInfo)
{
    try {
        if (m_environment->isPeerBlocked(Data::PeerID(peer))) {
            disconnectLogger().warning("Disallowing connection from Peer: " + peer);
            return;
        }
        Data::MessagePtr event = PeerNetworkEvents::makeConnectEvent(record, master, peer);
        m_lookupService->onConnectionStateMessage(true, event, keyInfo);
        post(event);
        disconnectLogger().trace("Raising connection event from Peer: " + peer);
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::generatePeerNetworkEvent");
    }
}

}  // namespace Core
}  // namespace Orvane

// The network service's disconnections, its connection event and the requests that ask for
// them; a received goodbye and the question it has the peer asked.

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

#include <set>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& disconnectLogger() { return Poco::Logger::get("Network"); }

// How soon after the last question a peer is asked again whether it still holds its
// connection, and how long a peer that cannot be reached keeps its connection.
const Poco::Timespan kProbeEvery(5, 0);
const Poco::Timespan kUnreachableFor(60, 0);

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

void CoreNetworkService::tellDisconnect(const ConnectionInfo& record, const std::string& peer)
{
    // Only a verified connection: a handshake's peer learns of its end when its next step is
    // refused.
    if (!(record.isKeyExchanged() && record.isVerified())) return;
    Data::MessagePtr goodbye =
        Util::MessageUtil::createNewMessage("CoreNetworkService", "DISCONNECT");
    postAside(
        sendMessageSession(nullptr, goodbye, false), peer, recordAddress(record), "disconnect",
        record.getSessionID(),
        [](bool posted, const std::string&, PostOutcome) {
        if (!posted) disconnectLogger().trace("Sending disconnect failed");
        },
        kGoodbyeLane);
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
        // The record's posts end; the goodbye is a post of its own.
        cancelPosts(peer);
        if (tell) tellDisconnect(found->second, peer);
        Data::MessagePtr event = PeerNetworkEvents::makeDisconnectEvent(peer);
        endConnection(peer, found->second);
        m_connections.erase(found);
        m_verifiedPeers->remove(peer);
        m_probes.erase(peer);
        // The peer's next request is served at once.
        m_soughtAt.erase(peer);
        m_lookupService->onMessage(this, event);
        post(event);
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::disconnect");
    }
}

void CoreNetworkService::disconnectAll()
{
    try {
        // Every post ends but the goodbyes already on their way.
        std::set<std::string> peers;
        for (const auto& entry : m_connections) peers.insert(entry.first);
        for (const auto& entry : m_seeking) peers.insert(entry.first);
        for (const auto& entry : m_echoes) peers.insert(entry.first);
        for (const auto& entry : m_probes) peers.insert(entry.first);
        for (const std::string& peer : peers) {
            cancelPosts(peer);
            cancelPosts(laneOf(peer, kProbeLane));
        }
        for (auto& entry : m_connections) {
            tellDisconnect(entry.second, entry.first);
            raiseDisconnectEvent(entry.first);
            endConnection(entry.first, entry.second);
        }
        m_connections.clear();
        m_verifiedPeers->clear();
        m_seeking.clear();
        m_echoes.clear();
        m_probes.clear();
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::disconnectAll");
    }
}

void CoreNetworkService::handleGoodbye(const Data::MessagePtr& message, const std::string& peer)
{
    const std::string token = PeerCrypto::rowText(*message, "HTTPRequest", "token");
    ConnectionInfo* record = findReady(peer);
    if (!record) {
        // Anyone may post it: a handshake the peer really left ends as its next step is
        // refused or when it runs out of time.
        if (find(peer))
            disconnectLogger().trace("Dropping a disconnect during the handshake with " + peer);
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
    wantProbe(peer, "its disconnect");
}

void CoreNetworkService::wantProbe(const std::string& peer, const std::string& why)
{
    if (!findReady(peer)) return;
    Probe& probe = m_probes[peer];
    if (probe.due || probe.underWay) {
        // One under way asks again once it is answered: what it finds may predate the post.
        probe.due = true;
        return;
    }
    disconnectLogger().trace("Asking " + peer + " whether it still holds our connection, after " +
                             why);
    probe.due = true;
    if (!probe.asked || m_environment->now() - probe.last >= kProbeEvery.totalMicroseconds())
        startProbe(peer);
}

void CoreNetworkService::startProbe(const std::string& peer)
{
    ConnectionInfo* record = findReady(peer);
    auto found = m_probes.find(peer);
    if (!record || found == m_probes.end()) {
        m_probes.erase(peer);
        return;
    }
    Probe& probe = found->second;
    const Poco::Timestamp now = m_environment->now();
    if (probe.underWay || (probe.asked && now - probe.last < kProbeEvery.totalMicroseconds()))
        return;
    probe.due = false;
    probe.underWay = true;
    probe.asked = true;
    probe.last = now;
    const std::string session = record->getSessionID();
    const std::string token = record->getConnToken();
    const PeerConnectMessage::Address address = recordAddress(*record);
    // An empty "message": its answer says whether the peer still holds the connection.
    Data::MessagePtr question = Util::MessageUtil::createNewMessage("NETWORKSERVICE", "HANDSHAKE");
    postAside(
        question, peer, address, "message", session,
        [this, peer, session, token](bool posted, const std::string& reply, PostOutcome outcome) {
        auto current = m_probes.find(peer);
        ConnectionInfo* now = findReady(peer);
        if (current == m_probes.end() || !now || now->getSessionID() != session) return;
        Probe& probe = current->second;
        probe.underWay = false;
        if (posted && reply == token) {
            disconnectLogger().trace(peer + " still holds our connection");
            probe.unreachable = false;
            return;
        }
        if (outcome == PostOutcome::Refused || posted) {
            disconnectLogger().trace(peer + " holds our connection no more");
            disconnect(peer, false);
            return;
        }
        const Poco::Timestamp when = m_environment->now();
        if (!probe.unreachable) {
            probe.unreachable = true;
            probe.unreachableSince = when;
        } else if (when - probe.unreachableSince >= kUnreachableFor.totalMicroseconds()) {
            disconnectLogger().trace(peer + " could not be reached for a minute");
            disconnect(peer, false);
            return;
        }
        probe.due = true;
        },
        kProbeLane);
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

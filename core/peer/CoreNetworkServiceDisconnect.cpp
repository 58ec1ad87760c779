// The network service's disconnections, its connection event and the requests that ask for
// them.

#include "CoreEncryptionThread.h"
#include "CoreLookupService.h"
#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "PeerCrypto.h"
#include "PeerNetworkEvents.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& disconnectLogger() { return Poco::Logger::get("Network"); }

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
        m_poster.cancelAll();
        m_knownPoster.cancelAll();
    } catch (...) {
        logCaught("Orvane::Core::CoreNetworkService::disconnectAll");
    }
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

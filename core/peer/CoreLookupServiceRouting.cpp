// The active peer cache and the send routing of the lookup service: every outgoing peer
// message goes to a connected peer at once or waits for the connection its peer's look-up
// brings. All of it runs on the lookup thread.

#include "CoreLookupService.h"

#include "CoreLookupProtocol.h"
#include "CoreNetworkService.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/StatsGroup.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Validation.h"

#include <Poco/Bugcheck.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>

#include <sstream>

namespace Orvane {
namespace Core {

namespace {

using Data::AuthKey;
using Util::MessageUtil;

// Pending messages older than this many ticks are dropped at the next tick.
const Poco::UInt32 kRoutingMaxAge = 90;
// A waiting message whose peer has left the cache looks for it again every this many ticks.
const Poco::UInt32 kRoutingRetryTicks = 30;

// Poco creates the named logger on first use and hands back that same one afterwards, so a method
// may keep the reference for its whole run.
Poco::Logger& routingLogger() { return Poco::Logger::get("Lookup"); }

// Any value besides the two named ones comes out as "UNKNOWN", so a state added later shows that
// way in the cache report until it gets a case here.
const char* routingStateName(int state)
{
    switch (state) {
    case CoreLookupService::CACHE_CONNECTING:
        return "CONNECTING";
    case CoreLookupService::CACHE_CONNECTED:
        return "CONNECTED";
    default:
        return "UNKNOWN";
    }
}

// The row "Network" field `name` of a message, or null; looked up without changing the
// message, which other threads may be reading (a sender may post one message more than once).
const Data::VariantField* routingNetworkField(const Data::MessagePtr& message,
                                              const std::string& name)
{
    const Data::VariantRow* row = message->getVariantTable().findRow("Network");
    return row ? row->find(name) : nullptr;
}

// The channel a peer message asks for: its row "Network" field "Channel", else 0. Anything but
// 0 or 1 is a programming error of its sender.
int routingChannel(const Data::MessagePtr& message)
{
    int channel = 0;
    const Data::VariantField* field = routingNetworkField(message, "Channel");
    if (field && !field->isEmpty()) channel = field->getInt();
    // Poco's assertion throws AssertionViolationException, so a value such as 2 never reaches the
    // return and the caller's send is abandoned at this point.
    if (channel != 0 && channel != 1)
        Poco::Bugcheck::assertion("a_channel == 0 || a_channel == 1", __FILE__, __LINE__);
    return channel;
}

// The text of the row "Network" field `name` of an event; "" when absent.
std::string routingNetworkText(const Data::MessagePtr& message, const std::string& name)
{
    const Data::VariantField* field = routingNetworkField(message, name);
    return field && !field->isEmpty() ? field->getString() : std::string();
}

// The number form of the lookup above. An absent or empty field gives 0, so a caller cannot tell
// it from a stored 0.
int routingNetworkInt(const Data::MessagePtr& message, const std::string& name)
{
    const Data::VariantField* field = routingNetworkField(message, name);
    return field && !field->isEmpty() ? field->getInt() : 0;
}

// The address a connection event gives: its row "Network" fields "URL", "HOST", "SSL",
// "PORT".
LookupPeerInfo routingEventAddress(const Data::MessagePtr& event)
{
    // Missing fields turn into empty text or 0, so an event without an address still gives an
    // object, one with an empty URL. The casts wrap instead of failing: an "SSL" of 256 would
    // become 0.
    return LookupPeerInfo(routingNetworkText(event, "URL"), routingNetworkText(event, "HOST"),
                          static_cast<unsigned char>(routingNetworkInt(event, "SSL")),
                          static_cast<unsigned int>(routingNetworkInt(event, "PORT")));
}

// An event with row "Network" field "PeerID".
Data::MessagePtr routingPeerEvent(const std::string& name, const Data::PeerID& peer)
{
    // The ID travels as text, the same form in which handlePeerDisconnect and the connection
    // handlers read it back.
    Data::MessagePtr event = MessageUtil::createNewEventMessage(name);
    (*event)["Network"]["PeerID"] = peer.toString();
    return event;
}

// Passes only a message with the internal source, the owner role and the local location. The
// handlers that use it call it before they read anything else from the message.
bool routingAllowed(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_INTERNAL,
                                     AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_LOCAL, "");
}

}  // namespace

// Each refusal drops the message with a log line and gives the sender no answer. What passes the
// checks takes one of three ways: sent at once to a connected peer, queued behind an entry that is
// not connected yet, or queued together with a new entry and a look-up request when the peer is
// unknown.
void CoreLookupService::handleSend(Data::MessagePtr& message)
{
    Poco::Logger& log = routingLogger();
    if (!routingAllowed(message)) {
        log.error("CoreLookupService: Bad Authentication for handleSend");
        return;
    }
    const Data::PeerID target = message->getToPeerID();
    if (!target.isValid()) {
        log.error("Bad PeerID, rejecting and dropping message");
        return;
    }
    // This stands ahead of the cache search, because a message to our own ID would otherwise miss
    // the cache and start a look-up for ourselves.
    if (target == m_peerId) {
        log.warning("Ignoring Network Send to our PeerID from " + message->getFromService());
        return;
    }
    if (m_environment->isPeerBlocked(target)) {
        log.warning("Ignoring Network Send to Blocked Peer: " + target.toString());
        return;
    }
    // Tested before the cache and the queue are touched, so sends made while the network is
    // disabled leave nothing behind to be delivered later.
    if (!m_networkEnabled) {
        log.warning("Ignoring Network Send because network is disabled");
        return;
    }
    auto entry = m_activeCache.find(target);
    if (entry != m_activeCache.end()) {
        count(STAT_CACHE_HIT);
        LookupPeerInfo& info = entry->second;
        if (info.m_state == CACHE_CONNECTED) {
            // Read before m_lastSent changes, so a bad channel throws with the entry still as it
            // was.
            const int channel = routingChannel(message);
            // A connected entry is expected to hold the session key that handleConnect stored.
            // Without one the assertion throws before the message is handed to the network
            // service.
            if (!info.m_keyInfo) Poco::Bugcheck::assertion("a_key", __FILE__, __LINE__);
            info.m_lastSent = now();
            log.trace("Peer " + target.toString() + " connected. Sending to Network...");
            m_networkService->onPrivateSendMessage(message, info.m_keyInfo, target.toString(),
                                                   info.m_url, info.m_host, info.m_ssl, info.m_port,
                                                   channel);
        } else {
            log.trace("Peer " + target.toString() +
                      " not connected, but in active cache. Queueing send...");
            // The age counts calls of ageMessages, not time. No further look-up is asked for here,
            // since the entry shows that one was already requested: ten quick sends to an unknown
            // peer make one miss, nine hits and a single request.
            m_pendingMessages.push_back(PendingMessage{message, 0});
        }
        return;
    }
    log.trace("Peer " + target.toString() + " not in active cache. Queueing send...");
    count(STAT_CACHE_MISS);
    sendfwdping(target, m_peerId);
    // A placeholder without an address. Its presence makes later sends queue instead of asking
    // again, and its empty URL tells handleConnect to take the address from the connection event.
    LookupPeerInfo fresh("", "", 0, 0);
    fresh.m_lastSent = now();
    m_activeCache.emplace(target, fresh);
    m_pendingMessages.push_back(PendingMessage{message, 0});
}

// All or nothing: the IDs are gathered first and sent only when every one of them is valid. With
// "NumPeerIDs" 3 but only PEERID_0 and PEERID_1 present, the loop stops at i = 2 and nothing is
// asked, not even for the first two.
void CoreLookupService::handleLookup(Data::MessagePtr& message)
{
    Poco::Logger& log = routingLogger();
    if (!routingAllowed(message)) {
        log.error("CoreLookupService: Bad Authentication for handleLookup");
        return;
    }
    const Data::VariantField* number = routingNetworkField(message, "NumPeerIDs");
    const Poco::UInt32 n = number && !number->isEmpty() ? number->getUInt32() : 0;
    if (n == 0) return;
    // Each name is read from the request itself, so a count beyond its fields stops at the
    // first missing one.
    std::vector<Data::PeerID> peers;
    std::string line = "LKUP_LOOKUPMANY ";
    for (Poco::UInt32 i = 0; i < n; ++i) {
        const Data::PeerID peer(routingNetworkText(message, "PEERID_" + std::to_string(i)));
        if (!peer.isValid()) {
            log.error("Bad PeerID, rejecting and dropping MO_LOOKUP");
            return;
        }
        peers.push_back(peer);
        line += peer.toString() + " ";
    }
    log.trace(line);
    sendLookupMany(peers);
}

// One packet carries all the IDs and goes to a single server, the domain server of the first peer.
// The order of the list therefore decides which server is asked, whatever the domains of the
// others.
void CoreLookupService::sendLookupMany(const std::vector<Data::PeerID>& peers)
{
    // An empty list has no first element, so this return must stay ahead of peers.front() below.
    if (peers.empty()) return;
    Poco::Logger& log = routingLogger();
    const Data::RawDataPtr packet = CoreLookupProtocol::createLookupManyMsg(peers);
    if (!packet) {
        log.error("Unable to create lookup many msg");
        return;
    }
    // Making a socket address can throw, for instance when a host name cannot be resolved. Caught
    // here, a Poco failure ends as a log line instead of leaving the handler that asked for the
    // look-up.
    try {
        const Poco::Net::SocketAddress server(peers.front().getDomainServer());
        sendRequest(packet, server, LookupReplyGate::Request::Lookup, "");
    } catch (const Poco::Exception& e) {
        log.error(e.displayText());
    }
}

// Ends a connection at the request of a local service. The entry goes at once, without waiting for
// the network to confirm, so a disconnect event that arrives while the peer is still absent finds
// no entry in handleDisconnect and is not announced as "PEER_DISCONNECT". Waiting messages stay in
// the queue, where ageMessages goes on handling them.
void CoreLookupService::handlePeerDisconnect(Data::MessagePtr& message)
{
    Poco::Logger& log = routingLogger();
    if (!routingAllowed(message)) {
        log.error("CoreLookupService: Bad Authentication for handlePeerDisconnect");
        return;
    }
    const Data::PeerID peer(routingNetworkText(message, "PeerID"));
    if (!peer.isValid()) {
        log.error("Bad PeerID, rejecting and dropping PEER_DISCONNECT");
        return;
    }
    auto entry = m_activeCache.find(peer);
    if (entry == m_activeCache.end()) {
        log.warning("CoreLookupService: cannot find peer in cache for disconnect");
        return;
    }
    sendDisconnect(peer.toString());
    m_activeCache.erase(entry);
}

// Answers a web request with the cache and the queue length as XML. Both branches only fill the
// body and then share one reply path, so a refusal also goes out with HTTP status 200 and is told
// apart by its body alone.
void CoreLookupService::handleGetActiveCacheData(Data::MessagePtr& message)
{
    std::string body;
    if (!Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                                   AuthKey::AUTH_LOCATION_REMOTE, "")) {
        routingLogger().error(m_name + " : Failed Authentication for handleGetActiveCacheData");
        // The web thread waits for an answer: it gets the refusal.
        body = Util::HTTP::getXMLResult("AuthenticationFailed", false,
                                        Orvane::PoManager()->getTranslation("Bad Role"));
    } else {
        std::ostringstream xml;
        xml << "<activecache><meta><messagequeue>" << m_pendingMessages.size()
            << "</messagequeue></meta>";
        for (const auto& entry : m_activeCache) {
            // The stored time is turned into local time and printed without a zone. For an entry
            // that has sent nothing yet it is the time the entry was made, since m_lastSent is
            // also set at creation.
            const Poco::LocalDateTime lastSent{Poco::DateTime(entry.second.m_lastSent)};
            xml << "<cacheitem><peerid>" << entry.first.toString() << "</peerid><state>"
                << routingStateName(entry.second.m_state) << "</state><lastsent>"
                << Poco::DateTimeFormatter::format(lastSent, Poco::DateTimeFormat::SORTABLE_FORMAT)
                << "</lastsent></cacheitem>";
        }
        xml << "</activecache>";
        body = xml.str();
    }
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(m_name);
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // The token taken from the request ties this reply to the web thread that is waiting for it,
    // so it has to be copied before the reply is posted.
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
    MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    m_dispatcher->postMessage(reply);
}

// Turns a finished connection into an entry that can send, then empties the queue for that peer. A
// known entry keeps an address it already has; an unknown peer gets an entry built from the event.
// Address, state and key must all be in place before the loop at the end, because each send reads
// them from the entry.
void CoreLookupService::handleConnect(const Data::MessagePtr& event,
                                      const SessionKeyInfoPtr& keyInfo)
{
    Poco::Logger& log = routingLogger();
    const Data::PeerID peer(routingNetworkText(event, "PeerID"));
    auto entry = m_activeCache.find(peer);
    if (entry != m_activeCache.end()) {
        log.trace("Peer " + peer.toString() + " is connected, setting state to connected");
        LookupPeerInfo& known = entry->second;
        // An entry still waiting for its look-up knows no address yet: the connection's is
        // the one its messages go to.
        if (known.m_url.empty()) {
            const LookupPeerInfo address = routingEventAddress(event);
            known.m_url = address.m_url;
            known.m_host = address.m_host;
            known.m_ssl = address.m_ssl;
            known.m_port = address.m_port;
        }
        known.m_state = CACHE_CONNECTED;
        if (!keyInfo) Poco::Bugcheck::assertion("a_key", __FILE__, __LINE__);
        known.m_keyInfo = keyInfo;
        // Of two peers, only the one with the greater ID passes this test: with A < B, B posts the
        // event about A and A posts none about B. It applies only to a peer that already had an
        // entry when the connection came up.
        if (peer < m_peerId)
            m_dispatcher->postMessage(routingPeerEvent("PEER_INITIATED_CONNECT", peer));
    } else {
        log.trace("Peer " + peer.toString() +
                  " is not in cache, adding and setting state to connected");
        LookupPeerInfo fresh = routingEventAddress(event);
        fresh.m_lastSent = now();
        fresh.m_state = CACHE_CONNECTED;
        if (!keyInfo) Poco::Bugcheck::assertion("a_key", __FILE__, __LINE__);
        fresh.m_keyInfo = keyInfo;
        entry = m_activeCache.emplace(peer, fresh).first;
    }
    // The waiting messages for the peer leave in their order; an assertion on one of them
    // leaves it and the later ones waiting.
    LookupPeerInfo& info = entry->second;
    // The iterator moves on either by the increment or by the result of erase, never by both, and
    // messages for other peers keep their places. With A1, B1, A2 waiting, a connection to A sends
    // A1 and A2 and leaves B1.
    for (auto pending = m_pendingMessages.begin(); pending != m_pendingMessages.end();) {
        if (!(pending->message->getToPeerID() == peer)) {
            ++pending;
            continue;
        }
        const int channel = routingChannel(pending->message);
        info.m_lastSent = now();
        m_networkService->onPrivateSendMessage(pending->message, info.m_keyInfo, peer.toString(),
                                               info.m_url, info.m_host, info.m_ssl, info.m_port,
                                               channel);
        pending = m_pendingMessages.erase(pending);
    }
}

// The verification is forgotten before the cache is searched, so that happens for a peer without
// an entry too. "PEER_DISCONNECT" is posted only when an entry existed. Messages still waiting for
// the peer are not dropped here.
void CoreLookupService::handleDisconnect(const Data::MessagePtr& event)
{
    const Data::PeerID peer(routingNetworkText(event, "PeerID"));
    // Each connection is verified with a seed of its own.
    forgetVerification(peer);
    auto entry = m_activeCache.find(peer);
    if (entry == m_activeCache.end()) {
        routingLogger().error("CoreLookupService: NETWORK_DISCONNECT for unknown PeerID " +
                              peer.toString());
        return;
    }
    m_dispatcher->postMessage(routingPeerEvent("PEER_DISCONNECT", peer));
    m_activeCache.erase(entry);
}

// Puts an entry with a known address in the cache and asks for the connection. Messages already
// waiting for the peer are left alone; they go out when handleConnect runs for it.
void CoreLookupService::addPeerToActiveCache(const Data::PeerID& peer,
                                             const Poco::Net::SocketAddress&,
                                             const std::string& url, const std::string& host,
                                             unsigned char ssl, unsigned int port)
{
    Poco::Logger& log = routingLogger();
    auto entry = m_activeCache.find(peer);
    if (entry != m_activeCache.end()) {
        if (entry->second.m_state == CACHE_CONNECTED) {
            log.warning("Removing existing connection to Peer " + peer.toString());
            sendDisconnect(peer.toString());
        }
        // The old entry has to go first, because emplace does not replace an existing key: a
        // placeholder made by handleSend would otherwise keep its empty address.
        m_activeCache.erase(entry);
    }
    LookupPeerInfo fresh(url, host, ssl, port);
    fresh.m_lastSent = now();
    entry = m_activeCache.emplace(peer, fresh).first;
    requestConnect(peer.toString(), url, host, ssl, static_cast<int>(port));
    // The iterator is used again after requestConnect, so that call must leave this entry in the
    // cache.
    entry->second.m_state = CACHE_CONNECTING;
    log.trace("Adding Peer to Cache. Peer " + peer.toString() +
              " set to Connecting State. URL is " + url);
}

// Copies the message pointers in queue order. The list stays valid when the queue changes, but the
// messages themselves are shared with it.
std::vector<Data::MessagePtr> CoreLookupService::pendingMessages() const
{
    std::vector<Data::MessagePtr> messages;
    messages.reserve(m_pendingMessages.size());
    for (const PendingMessage& pending : m_pendingMessages) messages.push_back(pending.message);
    return messages;
}

// Position i belongs to position i of pendingMessages, as long as the queue does not change
// between the two calls.
std::vector<Poco::UInt32> CoreLookupService::pendingAges() const
{
    std::vector<Poco::UInt32> ages;
    ages.reserve(m_pendingMessages.size());
    for (const PendingMessage& pending : m_pendingMessages) ages.push_back(pending.age);
    return ages;
}

// Clears only the queue: the peer's cache entry stays, and the dropped messages are not counted as
// expired.
void CoreLookupService::removePeerMessages(const Data::PeerID& peer)
{
    for (auto pending = m_pendingMessages.begin(); pending != m_pendingMessages.end();) {
        if (!(pending->message->getToPeerID() == peer)) {
            ++pending;
            continue;
        }
        routingLogger().trace("RemovePeerMessages: Dropping message from [" +
                              pending->message->getFromService() + "] to [" + peer.toString() +
                              "]");
        pending = m_pendingMessages.erase(pending);
    }
}

// One tick for every waiting message, which is either dropped or made one tick older. The age is
// tested before it grows: a message queued at 0 reaches 91 on tick 91 and is dropped on tick 92.
// In between, the cache is searched again for a retry at ages 30, 60 and 90.
void CoreLookupService::ageMessages()
{
    Poco::Logger& log = routingLogger();
    for (auto pending = m_pendingMessages.begin(); pending != m_pendingMessages.end();) {
        // A reference into the queue that ends with the erase below, so it is logged before that.
        // The target is a copy because it is still needed afterwards.
        const Data::MessagePtr& message = pending->message;
        const Data::PeerID target = message->getToPeerID();
        auto entry = m_activeCache.find(target);
        if (pending->age > kRoutingMaxAge) {
            log.trace("Dropping expired message from [" + message->getFromService() + "] to [" +
                      target.toString() + "]");
            count(STAT_EXPIRY_FAILED);
            pending = m_pendingMessages.erase(pending);
            if (entry != m_activeCache.end()) {
                log.trace("Still in Active Cache: Nothing happening, removing: " +
                          target.toString());
                // Without the entry, the next send to this peer counts as a miss in handleSend and
                // starts a new look-up. Younger messages for the peer stay queued and ask again at
                // their own next retry age.
                m_activeCache.erase(entry);
            }
            continue;
        }
        ++pending->age;
        if (pending->age % kRoutingRetryTicks == 0) {
            if (entry == m_activeCache.end()) {
                log.trace(
                    "Message has no peers in Active Cache, doing FWDPING from process Timer ");
                sendfwdping(target, m_peerId);
                LookupPeerInfo fresh("", "", 0, 0);
                fresh.m_lastSent = now();
                // The same placeholder as in handleSend. Other messages for this target that reach
                // a retry age in the same tick now find it, so they do not repeat the request.
                m_activeCache.emplace(target, fresh);
            } else {
                log.trace("Still in Active Cache: Nothing happening, Waiting: " +
                          target.toString());
            }
        }
        ++pending;
    }
}

}  // namespace Core
}  // namespace Orvane

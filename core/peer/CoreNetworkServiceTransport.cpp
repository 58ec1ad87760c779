// The network service's peer posts: sending one item, the send items and the throttle's
// drains, the handshake carrier and the dispatch of received bodies by their type.

#include "CoreEncryptionThread.h"
#include "CoreLookupService.h"
#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "PeerCrypto.h"
#include "PeerPost.h"
#include "orvane/message/RawData.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <memory>

namespace Orvane {
namespace Core {

namespace {

/// How many times a peer post is tried before it counts as failed.
const int kPostAttempts = 3;

// Names the place in postHTTP's failure traces, which carry it for posts made through postAside
// and postMessage too.
const char* const kSendHTTP = "Orvane::Core::CoreNetworkService::sendHTTP";

// Shares the logger name "Network" with the service's disconnection code, so the traces of a
// connection's posts and of its end come out in one log.
Poco::Logger& transportLogger() { return Poco::Logger::get("Network"); }

/// Sends `length` bytes on the connected socket, however many calls that takes.
void sendAll(Poco::Net::StreamSocket& socket, const unsigned char* data, std::streamsize length)
{
    // sendBytes takes an int and may accept less than it is offered. A body of 2.5 GiB is offered
    // as 1 GiB, 1 GiB and 0.5 GiB if each call takes its whole piece; after a shorter call the
    // loop goes on from the first unsent byte.
    while (length > 0) {
        const int piece = static_cast<int>(std::min<std::streamsize>(length, 1 << 30));
        const int sent = socket.sendBytes(data, piece);
        // Without progress the loop would not end. postHTTP catches the exception and treats it
        // like any other failed attempt.
        if (sent <= 0) throw Poco::Net::NetException("peer post body not sent");
        data += sent;
        length -= sent;
    }
}

}  // namespace

// Posts on the caller's thread over the service's own kept connections and blocks until there is a
// result. Setting m_stop ends it early; the caller learns success or failure but not the
// PostOutcome.
bool CoreNetworkService::sendHTTP(MessageEncryptionWorkNotification& item, const std::string& type,
                                  std::string& reply)
{
    return postHTTP(item, type, reply, m_peerID, kPostAttempts, &m_sessions, &m_stop);
}

// Makes a connection that belongs to the caller and is not entered in any PeerSessions. A TLS
// context goes along only for an ssl address, and without a lookup given, names resolve through
// m_knownNames.
PeerSession CoreNetworkService::newSession(const PeerSessions::Address& address,
                                           const std::shared_ptr<Util::HostLookup>& names) const
{
    return makePeerSession(
        address, address.ssl ? m_environment->peerClientContext() : Poco::Net::Context::Ptr(),
        names ? names : m_knownNames);
}

// Makes one post in up to `attempts` tries and returns true only when the peer accepted it, with
// the peer's text in `reply`. Only exceptions lead to another try: a bad status, an overlong
// reply, a refusal or a reply that is no result ends the post at once. With `kept` null each try
// opens a connection of its own.
bool CoreNetworkService::postHTTP(MessageEncryptionWorkNotification& item, const std::string& type,
                                  std::string& reply, const std::string& fromPeer, int attempts,
                                  PeerSessions* kept, const std::atomic<bool>* stop,
                                  const std::shared_ptr<Util::HostLookup>& names,
                                  PostOutcome* outcome) const
{
    // Set first so that each early return below leaves Failed behind; only a reply that was read
    // and understood changes it.
    if (outcome) *outcome = PostOutcome::Failed;
    const std::string path = PeerPost::channelPath(item.m_channel);
    const Data::MessagePtr& message = item.message();
    // `stop` is looked at before each try, and the deadline armed below gets it as well, so a try
    // under way is covered too.
    for (int attempt = 1; attempt <= attempts && !(stop && *stop); ++attempt) {
        // A kept connection that the peer closed meanwhile fails at once; the post is then
        // made again on a new connection and the attempt does not count.
        bool open = false;
        try {
            const Poco::URI uri(item.m_url + path);
            PeerSessions::Address address;
            address.host = uri.getHost();
            address.port = uri.getPort();
            address.ssl = item.m_ssl != 0;
            if (m_environment->proxyEnabled()) {
                address.proxyHost = m_environment->proxyHost();
                address.proxyPort = static_cast<Poco::UInt16>(m_environment->proxyPort());
            }
            PeerSession own;
            PeerSession* peerSession = nullptr;
            if (kept) {
                // `open` can become true only through this call; a connection made by newSession
                // leaves it false, so its failures count as attempts.
                peerSession = &kept->session(item.m_peer, address, open);
            } else {
                own = newSession(address, names);
                peerSession = &own;
            }
            // Armed anew for each try, with a time that depends on the attempt number. A try
            // repeated because a kept connection had gone stale has the same number and so the
            // same time.
            peerSession->deadline->arm(m_environment->postTimeout(attempt), stop);
            Poco::Net::HTTPClientSession* session = peerSession->http.get();

            // An HTTP request line needs a path, and a URL made of a host alone gives none.
            std::string target = uri.getPathAndQuery();
            if (target.empty()) target = "/";
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target,
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            // In name order.
            Poco::Net::NameValueCollection cookies;
            cookies.add("frompeer", fromPeer);
            cookies.add("messagetype", type);
            cookies.add("token", PeerPost::tokenText(m_environment->startupTime()));
            request.setCookies(cookies);
            // An item without a message is posted with an empty body and a length of 0.
            const std::streamsize length =
                message ? static_cast<std::streamsize>(message->getRawDataLen()) : 0;
            // Must be set before the head is sent: the body bypasses the request stream, so this
            // header is what tells the peer where the body ends.
            request.setContentLength(length);
            request.setContentType("application/x-www-form-urlencoded");
            // The head leaves through the request stream; the body goes straight to the
            // socket, whose sends take it in large pieces (the stream would hand it on in
            // blocks of a few KiB).
            session->sendRequest(request).flush();
            // The flush above has to come first, or body bytes could reach the socket ahead of a
            // head still waiting in the stream's buffer.
            if (length > 0) sendAll(session->socket(), message->getRawData(), length);

            Poco::Net::HTTPResponse response;
            std::istream& in = session->receiveResponse(response);
            // The peer has answered, so the connection was not stale. A failure from here on, such
            // as a break while the body is read, counts as an attempt.
            open = false;
            // Another status is final and is not tried again. Its body stays unread, so a kept
            // connection has to go: the next post on it would take those bytes for its own reply.
            if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
                transportLogger().trace("P2P: Bad HTTP Get Status");
                if (kept) kept->drop(item.m_peer);
                return false;
            }
            std::string body;
            // A reply far longer than the command result is not one.
            const bool whole = PeerPost::readBounded(in, body);
            // The connection can serve another post only if this reply was read to its end and the
            // peer leaves the connection open.
            if (kept && (!whole || !response.getKeepAlive())) kept->drop(item.m_peer);
            if (!whole) return false;
            std::string text;
            // Refused and NotResult both return false, but only a refusal shows that the peer read
            // the post and said no. startProbe depends on the difference: a refusal ends the
            // connection at once, a plain failure starts the wait for an unreachable peer.
            switch (PeerPost::readReply(body, text)) {
            case PeerPost::ReplyVerdict::Accepted:
                reply = text;
                if (outcome) *outcome = PostOutcome::Taken;
                return true;
            case PeerPost::ReplyVerdict::Refused:
                transportLogger().information("Failed to send P2P Message, Server response: " +
                                              text);
                if (outcome) *outcome = PostOutcome::Refused;
                return false;
            case PeerPost::ReplyVerdict::NotResult:
                return false;
            }
        } catch (const Poco::Exception& e) {
            if (kept) kept->drop(item.m_peer);
            // An attempt that ran out of its time counts, on a kept connection too.
            if (open && !dynamic_cast<const Poco::TimeoutException*>(&e)) {
                // Cancels the loop's increment: if attempt 1 fails on a stale connection, the
                // count goes to 0 and back to 1, and all three tries are still to come. The drop
                // above must come first, or the next try would find the same dead connection.
                --attempt;
                continue;
            }
            transportLogger().trace("Exception Sending P2P Message to : " + item.m_url + path +
                                    " " + kSendHTTP + " " + e.message() +
                                    " Attempt: " + std::to_string(attempt));
        } catch (...) {
            if (kept) kept->drop(item.m_peer);
            if (open) {
                --attempt;
                continue;
            }
            transportLogger().trace("Unknown Exception Sending P2P Message: " + item.m_url + path +
                                    " " + kSendHTTP + " Attempt: " + std::to_string(attempt));
        }
    }
    // The resolver keeps no cache of its own here: its configuration is read afresh.
    Poco::Net::DNS::reload();
    // Reached when the tries ran out or `stop` was set, since any answer from the peer has
    // returned above. `reply` is as the caller passed it.
    return false;
}

// Hands a post to a background poster and returns without waiting. The job calls postHTTP with its
// cancel flag and sends the result back through queueTask, where `done` runs. Posts are filed
// under the peer and `lane`, so that goodbyes and probes can go on while the peer's handshake
// posts are cancelled.
void CoreNetworkService::postAside(const Data::MessagePtr& carrier, const std::string& peer,
                                   const PeerConnectMessage::Address& address,
                                   const std::string& type, const std::string& handshake,
                                   const PostDone& done, const std::string& lane)
{
    // The peer may answer before this post's result is back: what it answers must find what
    // this computer holds.
    publishHeld();
    // Read here and captured by value along with the other arguments, because the job may run
    // after the caller has returned and its references are gone.
    const std::string fromPeer = m_peerID;
    // Peers of the group and strangers have separate posters and name lookups. Nothing records
    // which poster took a post, so cancelPosts and postingTo ask both.
    const bool known = isGroupPeer(peer);
    HandshakePoster& poster = known ? m_knownPoster : m_poster;
    const std::shared_ptr<Util::HostLookup> names = known ? m_knownNames : m_strangerNames;
    const bool queued = poster.submit(laneOf(peer, lane), handshake,
                                      [=](const std::atomic<bool>& cancelled) {
        // The session key is left empty: a carrier that needs encryption got it in
        // sendMessageSession, before it came here.
        MessageEncryptionWorkNotification item(
            carrier, SessionKeyInfoPtr(), peer, address.url, address.host,
            static_cast<unsigned char>(address.ssl), static_cast<unsigned int>(address.port), 0);
        std::string reply;
        PostOutcome outcome = PostOutcome::Failed;
        // No kept connections are passed, so this job does not share m_sessions with sendHTTP. The
        // poster's flag takes the place of `stop`.
        const bool posted = postHTTP(item, type, reply, fromPeer, kPostAttempts, nullptr,
                                     &cancelled, names, &outcome);
        // `done` looks up and changes the service's records, so it is queued as a task and not run
        // inside the poster's job.
        queueTask([=] { done(posted, reply, outcome); });
    });
    // Here `done` runs before postAside returns. It may drop the very record the caller is working
    // on, so callers should use nothing of the record after this call.
    if (!queued) done(false, std::string(), PostOutcome::Failed);
}

// Posts a handshake step and gives its result to `done` together with the record as it stands
// then. If the record is gone or belongs to another session, `done` is not called at all, so a
// late failure of an old handshake cannot drop the new one.
void CoreNetworkService::postStepAside(ConnectionInfo& record, const Data::MessagePtr& carrier,
                                       const std::string& peer, const std::string& type,
                                       const StepDone& done)
{
    // A copy, since the record may be erased or replaced before the result arrives.
    const std::string session = record.getSessionID();
    const PostDone stepDone =
        [this, peer, session, done](bool posted, const std::string& reply, PostOutcome) {
        // Only for the record the post was made for: a newer handshake may have replaced it.
        ConnectionInfo* current = find(peer);
        if (current && current->getSessionID() == session) done(*current, posted, reply);
    };
    // sendMessageSession returns null when it fails. That counts as a failed post, so the caller's
    // own failure path runs, and runs before this call returns.
    if (!carrier) {
        stepDone(false, std::string(), PostOutcome::Failed);
        return;
    }
    postAside(carrier, peer, recordAddress(record), type, session, stepDone);
}

// Builds the key that posts are queued and cancelled under. The empty lane is the peer id alone,
// which is where handshake steps go; another lane adds a newline and its name, so cancelling "abc"
// is a different request from cancelling the probe lane of "abc".
std::string CoreNetworkService::laneOf(const std::string& peer, const std::string& lane)
{
    return lane.empty() ? peer : peer + "\n" + lane;
}

// Takes a key from laneOf, not just a peer id. The bare id stands for the handshake posts;
// disconnectAll makes a second call with the probe lane's key and leaves the goodbye lane alone.
void CoreNetworkService::cancelPosts(const std::string& peer)
{
    m_poster.cancel(peer);
    m_knownPoster.cancel(peer);
}

// True while either poster is busy with the peer in one of the lanes listed here. A new lane has
// to be added to this list, or its posts go unnoticed.
bool CoreNetworkService::postingTo(const std::string& peer) const
{
    for (const char* lane : {"", kGoodbyeLane, kProbeLane}) {
        const std::string key = laneOf(peer, lane);
        if (m_poster.busy(key) || m_knownPoster.busy(key)) return true;
    }
    return false;
}

// The sender's address as the request row gives it, in text. handleVerifyResp stores it and
// handleGoodbye compares a later post with it, so both must read it here.
std::string CoreNetworkService::postAddress(const Data::MessagePtr& message)
{
    return PeerCrypto::rowText(*message, "HTTPRequest", "HTTPClientIP");
}

// Taken from the message's auth key, which is set apart from the request fields that the sender
// fills in.
bool CoreNetworkService::postRelayed(const Data::MessagePtr& message)
{
    return message->getAuthKey().authLocation() == Data::AuthKey::AUTH_LOCATION_RELAYED;
}

// Copies the address out of the record, so a post can still be made after the record is gone:
// disconnect queues the goodbye and erases the record right after.
PeerConnectMessage::Address CoreNetworkService::recordAddress(const ConnectionInfo& record)
{
    PeerConnectMessage::Address address;
    address.url = record.getURL();
    address.host = record.getHost();
    address.ssl = record.getSSL();
    address.port = record.getPort();
    return address;
}

// Gathers what a later post is measured against: the connection's token and the source that
// handleVerifyResp noted when the peer proved itself.
VerifiedPeers::Connection CoreNetworkService::verifiedConnection(const ConnectionInfo& record)
{
    VerifiedPeers::Connection connection;
    connection.token = record.getConnToken();
    connection.address = record.getPostSource();
    connection.relayed = record.isPostRelayed();
    return connection;
}

// The pointer leads into m_connections and is good only until the entry is erased. Code that runs
// later, such as a post's `done`, has to look the peer up again.
ConnectionInfo* CoreNetworkService::find(const std::string& peer)
{
    auto found = m_connections.find(peer);
    return found == m_connections.end() ? nullptr : &found->second;
}

// Stricter than find: a record still in its handshake counts as absent. Sending uses this, while
// the handshake steps need find, because their record is not verified yet.
ConnectionInfo* CoreNetworkService::findReady(const std::string& peer)
{
    ConnectionInfo* record = find(peer);
    return record && record->isKeyExchanged() && record->isVerified() ? record : nullptr;
}

// Sends an item to a connected peer. Channel 0 goes straight to the peer's sender, channel 1
// passes the throttle first and may wait there. Nothing is kept for a peer whose connection is not
// ready: the item is dropped with a log line.
void CoreNetworkService::sendItem(MessageEncryptionWorkNotification& item)
{
    if (!m_active) {
        transportLogger().error(
            "Ignoring MessageEncryptionWorkNotification Message because Profile Not Logged in");
        return;
    }
    const ConnectionInfo* record = findReady(item.m_peer);
    if (!record) {
        transportLogger().error("Dropping Message because Connection Not Found or inited!");
        return;
    }
    // Poco's assertion throws, so a channel other than 0 or 1 reaches neither branch below.
    if (!(item.m_channel >= 0 && item.m_channel < 2))
        Poco::Bugcheck::assertion("pSendNf->m_channel >= 0 && pSendNf->m_channel < 2", __FILE__,
                                  __LINE__);
    if (item.m_channel == 0) {
        transportLogger().trace("Pushing Packet into HTTP");
        postMessageItem(item, *record, false);
    } else {
        transportLogger().trace("Pushing Packet into Network Throttle");
        m_throttle.push(CoreNetworkThrottle::Item(&item, true));
        // Drained at once, so an item waits for the timer only if the throttle holds it back now.
        drainThrottle(false);
    }
}

// Notes the session and token the connection has now and hands the post to m_sender. messagePosted
// compares them with what it finds later, which is how a result that comes after a reconnect is
// told apart.
void CoreNetworkService::postMessageItem(MessageEncryptionWorkNotification& item,
                                         const ConnectionInfo& record, bool fromTimer)
{
    PeerSender::Post post;
    // The item came by reference but the post outlives this call, so it travels in a pointer that
    // shares it.
    post.item = MessageEncryptionWorkNotification::Ptr(&item, true);
    post.session = record.getSessionID();
    post.token = record.getConnToken();
    post.fromPeer = m_peerID;
    // False for items released by the throttle's timer; the flag goes on to PeerSender::verdict in
    // messagePosted.
    post.checked = !fromTimer;
    m_sender.hand(item.m_peer, post);
}

// Makes a post for the sender, over the connections and cancel flag the sender passes. It uses the
// peer id noted at hand-over, not the current m_peerID.
bool CoreNetworkService::postMessage(const PeerSender::Post& post, std::string& reply,
                                     PeerSessions& kept, const std::atomic<bool>& cancelled) const
{
    MessageEncryptionWorkNotification::Ptr item = post.item;
    return postHTTP(*item, "message", reply, post.fromPeer, kPostAttempts, &kept, &cancelled);
}

// Takes a finished post's result and queues messagePosted, so that the records are changed in a
// task. Copies go along because `post` is only a reference here.
void CoreNetworkService::messageDone(const PeerSender::Post& post, bool posted,
                                     const std::string& reply)
{
    MessageEncryptionWorkNotification::Ptr item = post.item;
    const std::string peer = item->m_peer;
    const std::string session = post.session;
    const std::string token = post.token;
    const bool checked = post.checked;
    // An item without a message adds 0 to the totals.
    const Poco::UInt64 length = item->message() ? item->message()->messageLength() : 0;
    queueTask([=] { messagePosted(peer, session, token, checked, length, posted, reply); });
}

// Settles a message post: it ends the connection, ignores the result or counts the bytes, as the
// verdict says. The first two cases return early and so leave the outgoing total alone.
void CoreNetworkService::messagePosted(const std::string& peer, const std::string& session,
                                       const std::string& token, bool checked, Poco::UInt64 length,
                                       bool posted, const std::string& reply)
{
    ConnectionInfo* record = find(peer);
    // If a post left on session A and the peer has since reconnected on session B, this is false,
    // and the failure of A's post is not held against B.
    const bool sameConnection = record && record->getSessionID() == session;
    // The peer has started again since the connection was made when its token changed.
    switch (PeerSender::verdict(posted, checked, sameConnection, reply == token)) {
    case PeerSender::Verdict::EndsConnection:
        // Without a goodbye. The call erases the record, so `record` must not be used after it.
        disconnect(peer, false);
        return;
    case PeerSender::Verdict::Ignored:
        transportLogger().trace("A message post to " + peer +
                                " failed on a connection that has ended; the one it holds now "
                                "stays");
        return;
    case PeerSender::Verdict::Counted:
        // Relies on the verdict being Counted only for the same connection; otherwise `record`
        // could be null.
        record->updateTotals(0, static_cast<unsigned int>(length));
        break;
    // The record's own totals stay as they are, but the service's total below still grows.
    case PeerSender::Verdict::CountedOnTotal:
        break;
    }
    s_outgoingTotal += length;
}

// Posts queued items until the throttle gives out no more, either because its queue is empty or
// because it holds the rest back. `fromTimer` also decides whether the posts are checked.
void CoreNetworkService::drainThrottle(bool fromTimer)
{
    for (;;) {
        // A timer tick that finds an empty queue logs nothing, which keeps an idle service from
        // filling the trace.
        if (!fromTimer || m_throttle.getQueueSize() != 0)
            transportLogger().trace("NT Stats Q: " + std::to_string(m_throttle.getQueueSize()) +
                                    " Total: " + std::to_string(m_throttle.getDataInTransit()) +
                                    " Timer: " + std::to_string(m_throttle.getTimerDuration()) +
                                    " Throttle : " + std::to_string(m_throttle.getLimit()));
        CoreNetworkThrottle::Item next = m_throttle.pop();
        if (!next) return;
        auto* item = dynamic_cast<MessageEncryptionWorkNotification*>(next.get());
        if (!item) continue;
        const ConnectionInfo* record = findReady(item->m_peer);
        // sendItem checked the connection too, but it may have ended while the item waited. Only
        // this item is dropped; the loop goes on with the next.
        if (!record) {
            transportLogger().trace("Connection not found or inited, dropping Packet from NT " +
                                    item->m_peer);
            continue;
        }
        transportLogger().trace("Got Packet from NT for " + item->m_peer);
        postMessageItem(*item, *record, fromTimer);
    }
}

// Flattens a message to bytes, encrypts them on the record's session if asked to, and makes them
// the body of a carrier. Returns null on an exception. The receiver undoes the steps in reverse
// with getMessageSession and rebuild.
Data::MessagePtr CoreNetworkService::sendMessageSession(ConnectionInfo* record,
                                                        const Data::MessagePtr& message,
                                                        bool encrypt)
{
    try {
        Data::RawDataPtr flat;
        message->flatten(flat);
        // Encrypts the flat bytes where they lie. Without a record they stay plain, as
        // tellDisconnect wants for its goodbye.
        if (encrypt && record)
            record->encryptMessageSession(flat->getRawData(),
                                          static_cast<unsigned int>(flat->getTotalBytes()));
        Data::MessagePtr carrier =
            Util::MessageUtil::createNewMessage("NETWORKSERVICE", "HANDSHAKE");
        // postHTTP sends only these raw bytes, so the carrier's own names do not reach the peer.
        carrier->setRawData(flat);
        return carrier;
    } catch (const Poco::Exception& e) {
        transportLogger().error(
            "Poco Exception in Orvane::Core::CoreNetworkService::sendMessageSession" + e.message());
    } catch (...) {
        transportLogger().error(
            "Uncaught Exception in Orvane::Core::CoreNetworkService::sendMessageSession");
    }
    return Data::MessagePtr();
}

// Undoes the session encryption inside the message's own buffer and returns the same message, or
// null if it does not open. Since the bytes are changed in place, a body may go through here only
// once.
Data::MessagePtr CoreNetworkService::getMessageSession(ConnectionInfo* record,
                                                       const Data::MessagePtr& message,
                                                       bool decrypt)
{
    if (!decrypt || !record) return message;
    try {
        if (record->decryptMessageSession(message->getRawData(),
                                          static_cast<unsigned int>(message->getRawDataLen())))
            return message;
    } catch (const Poco::Exception& e) {
        transportLogger().error(
            "Poco Exception in Orvane::Core::CoreNetworkService::getMessageSession" + e.message());
    } catch (...) {
        transportLogger().error(
            "Uncaught Exception in Orvane::Core::CoreNetworkService::getMessageSession");
    }
    return Data::MessagePtr();
}

// The entry for received posts. What a handler throws is logged and ends here, so one bad body
// does not disturb whoever raised the event. While the service is inactive, posts are dropped
// without a log line.
void CoreNetworkService::onP2PMessage(const void*, Data::MessagePtr& message)
{
    if (!m_active) return;
    try {
        handleP2PMessage(message);
    } catch (const Poco::Exception& e) {
        transportLogger().error("Poco Exception in Orvane::Core::CoreNetworkService::onP2PMessage" +
                                e.message());
    } catch (...) {
        transportLogger().error(
            "Uncaught Exception in Orvane::Core::CoreNetworkService::onP2PMessage");
    }
}

namespace {

// The message that a handshake body holds, once its session encryption is undone.
Data::MessagePtr rebuild(const Data::MessagePtr& body)
{
    return Data::MessagePtr(new Data::Message(body->getRawData(), body->getRawDataLen()));
}

}  // namespace

// Sorts a received post by its type. Type and sender are what postHTTP wrote into the cookies, so
// the sender is a claim until the body opens on the record's session or, for a goodbye, until
// token and address fit. Empty bodies and blocked peers are turned away before a record is looked
// up.
void CoreNetworkService::handleP2PMessage(Data::MessagePtr& message)
{
    const std::string type = PeerCrypto::rowText(*message, "HTTPRequest", "messagetype");
    const std::string fromPeer = PeerCrypto::rowText(*message, "HTTPRequest", "frompeer");
    const Poco::UInt64 length = message->getRawDataLen();
    transportLogger().trace("[P2P MSG]: " + fromPeer + " <--<< [" + std::to_string(length) + "] " +
                            " : " + type);
    if (length == 0) {
        transportLogger().error("Bad Message data length [0] from : " + fromPeer);
        return;
    }
    if (m_environment->isPeerBlocked(Data::PeerID(fromPeer))) {
        transportLogger().trace("Ignoring Message from Blocked Peer: " + fromPeer);
        return;
    }
    // Null for an unknown peer, and possibly a record still in its handshake; the steps that
    // receive it check for both.
    ConnectionInfo* record = find(fromPeer);
    if (type == "message") {
        // The peer proved itself on the record's key; its own acceptance of our proof may
        // still be on its way, but a peer that posts on the key has given it.
        if (record && record->isKeyExchanged() && record->isVerifiedRemote()) {
            // The bodies waiting for the encryption thread are bounded like those waiting here.
            const Poco::UInt64 waiting = m_encryptionThread->waitingBytes();
            if (!ReceivedRoom::fits(waiting, length, m_environment->receivedQueueLimit())) {
                transportLogger().trace("Encryption queue full, dropping message from " + fromPeer);
                return;
            }
            // Counted only once the message is accepted, so one dropped for lack of room adds
            // nothing. The first figure is bytes received, the second bytes sent.
            record->updateTotals(static_cast<unsigned int>(length), 0);
            s_incomingTotal += length;
            // The post's own bytes, opened in place: the view keeps the post alive.
            const Data::MessagePtr post = message;
            Data::RawDataPtr body(new Data::RawData(message->getRawData(), length, false),
                                  [post](Data::RawData* view) { delete view; });
            // The encryption thread opens the bytes in place, so nothing here may read them after
            // this call.
            m_encryptionThread->onDecryptionMessage(body, record->getSessionKeyInfo(), fromPeer,
                                                    fromPeer);
        } else {
            transportLogger().trace(
                "No connection or it is not setup for incoming message..Dropping.." + fromPeer);
        }
    } else if (type == "connect") {
        handleConnectEvent(message);
    } else if (type == "doconnect") {
        handleDoConnectEvent(message);
    } else if (type == "dhhandshake") {
        // The record is not passed on, because this step is refused for a peer that already has
        // one.
        handleDHHandshake(message, fromPeer);
    } else if (type == "disconnect") {
        handleGoodbye(message, fromPeer);
    } else if (type == "dhresponse") {
        handleDHResponse(record, message, fromPeer);
    } else if (type == "verify") {
        handleVerify(record, message, fromPeer);
    } else if (type == "verifyresp") {
        handleVerifyResp(record, message, fromPeer);
    } else {
        transportLogger().error(
            "Unknown P2P Message...Orvane::Core::CoreNetworkService::onP2PMessage");
    }
}

// Takes the first key exchange step from the peer with the smaller id: between "a1" and "b2", b2
// accepts the offer of a1, and a1 refuses one from b2. The matching echo is found by trying which
// of their sessions opens the body.
void CoreNetworkService::handleDHHandshake(Data::MessagePtr& message, const std::string& fromPeer)
{
    // Only the computer with the smaller id offers, and only under the session of a
    // "doconnect" we answered; a record has taken its offer already.
    if (fromPeer > m_peerID || find(fromPeer)) {
        transportLogger().error("Unexpected handshake step from " + fromPeer);
        return;
    }
    auto echoes = m_echoes.find(fromPeer);
    if (echoes != m_echoes.end()) {
        for (Echo& echo : echoes->second) {
            // This is only a test: the bytes must stay encrypted, since takeOffer decrypts them
            // itself, perhaps much later.
            if (!HeldLinks::opens(echo.session, message->getRawData(),
                                  static_cast<std::size_t>(message->getRawDataLen())))
                continue;
            if (echo.taken) {
                // A copy, so the name of the session stays valid whatever becomes of the echo
                // while takeOffer runs.
                const std::string session = echo.session;
                takeOffer(message, fromPeer, session);
            } else {
                // Taken once the peer has taken our echo: only then is it the peer's.
                echo.offer = message;
            }
            return;
        }
    }
    transportLogger().error("Missing Connection for dhHandshake");
}

// Turns an offer into a handshake record and answers it. The echo is looked up again by its
// session, as it may have gone since the offer was stored; in that case the offer is dropped
// quietly.
void CoreNetworkService::takeOffer(const Data::MessagePtr& message, const std::string& fromPeer,
                                   const std::string& session)
{
    auto echoes = m_echoes.find(fromPeer);
    if (echoes == m_echoes.end()) return;
    auto echo = std::find_if(echoes->second.begin(), echoes->second.end(),
                             [&](const Echo& e) { return e.session == session; });
    if (echo == echoes->second.end()) return;
    // Copied whole, so nothing below depends on the entry staying in m_echoes.
    const Echo taken = *echo;
    ConnectionInfo& record = openHandshake(fromPeer, session, taken.token, taken.address);
    Data::MessagePtr body = getMessageSession(&record, message, true);
    if (!body) return;
    // Has to follow the decryption, which changes the bytes that are parsed here.
    Data::MessagePtr offer = rebuild(body);
    Data::MessagePtr answer(new Data::Message());
    if (!record.generateResponseDHHandshake(offer, answer, fromPeer)) {
        transportLogger().error("Unable to generateResponseDHHandshake!");
        dropHandshake(fromPeer);
        return;
    }
    // Verification begins only once the peer has accepted the answer. Until then the peer has no
    // shared key, and its handleVerify would refuse the step.
    postStepAside(record, sendMessageSession(&record, answer, true), fromPeer, "dhresponse",
                  [this, fromPeer](ConnectionInfo&, bool posted, const std::string&) {
        if (!posted) {
            transportLogger().error("Sending DH Response failed");
            dropHandshake(fromPeer);
            return;
        }
        // The record's own key is the peer verified, whatever its "CONNECTIONID" spelled.
        m_lookupService->onVerifyPeerMessage(Data::PeerID(fromPeer), false);
    });
}

// The offering side's turn: it derives the shared secret from the peer's answer and then has the
// lookup service go on to verification, as the answering side does after its post.
void CoreNetworkService::handleDHResponse(ConnectionInfo* record, Data::MessagePtr& message,
                                          const std::string& fromPeer)
{
    if (!record) {
        transportLogger().trace("Missing Connection for dhHandshake");
        return;
    }
    // Only the record that made the offer takes an answer, and only once.
    if (!record->getDH() || record->isKeyExchanged()) {
        transportLogger().error("Unexpected handshake step from " + fromPeer);
        return;
    }
    Data::MessagePtr body = getMessageSession(record, message, true);
    // A body that does not open ends nothing here and the record stays; an answer that opens but
    // yields no secret drops the handshake below.
    if (!body) return;
    Data::MessagePtr answer = rebuild(body);
    if (!record->generateSharedSecret(answer, fromPeer)) {
        transportLogger().error("Failed Creating Shared Secret");
        dropHandshake(fromPeer);
        return;
    }
    m_lookupService->onVerifyPeerMessage(Data::PeerID(fromPeer), false);
}

// Answers the peer's challenge, which proves this computer to the peer. This is one half of
// verification; handleVerifyResp does the other, and the half that finishes last calls
// handshakeVerified.
void CoreNetworkService::handleVerify(ConnectionInfo* record, Data::MessagePtr& message,
                                      const std::string& fromPeer)
{
    if (!record || !record->isKeyExchanged()) {
        transportLogger().trace("Missing Connection or not inited for verify");
        return;
    }
    // A connection verified both ways has nothing more to prove.
    if (record->isVerified()) {
        transportLogger().error("Unexpected handshake step from " + fromPeer);
        return;
    }
    Data::MessagePtr body = getMessageSession(record, message, true);
    if (!body) return;
    Data::MessagePtr request = rebuild(body);
    Data::MessagePtr answer(new Data::Message());
    // A request that cannot be answered gets no post, and the handshake is not dropped for it.
    if (!record->generateVerificationMessageResponse(request, answer)) return;
    postStepAside(*record, sendMessageSession(record, answer, true), fromPeer, "verifyresp",
                  [this, fromPeer](ConnectionInfo& current, bool posted, const std::string&) {
        if (!posted) {
            transportLogger().error("Sending verify resp failed");
            dropHandshake(fromPeer);
            return;
        }
        // `posted` is true only when the peer accepted the answer, so our side counts as proved
        // from here.
        current.setVerifiedSelf();
        // True here if the peer's own proof arrived before this result; otherwise handleVerifyResp
        // completes the handshake.
        if (current.isVerified()) handshakeVerified(fromPeer);
    });
}

// Checks the peer's answer to our challenge. Success marks the peer as proved, which already lets
// its "message" posts in, even while the result of our own proof is outstanding.
void CoreNetworkService::handleVerifyResp(ConnectionInfo* record, Data::MessagePtr& message,
                                          const std::string& fromPeer)
{
    if (!record || !record->isKeyExchanged()) {
        transportLogger().trace("Missing Connection or not inited for verifyresp");
        return;
    }
    if (record->isVerified()) {
        transportLogger().error("Unexpected handshake step from " + fromPeer);
        return;
    }
    Data::MessagePtr body = getMessageSession(record, message, true);
    if (!body) return;
    Data::MessagePtr answer = rebuild(body);
    if (record->verifyVerificationResponse(answer)) {
        record->setVerifiedRemote();
        // The post that proved the peer shows where its posts come from.
        record->setPostSource(postAddress(message), postRelayed(message));
        // Comes after the post source is set, so the record is complete when handshakeVerified
        // runs.
        if (record->isVerified()) handshakeVerified(fromPeer);
    } else {
        transportLogger().error("Verify Verification Response.. Failed");
        // The answer opened on the session but did not prove the peer, so the handshake ends,
        // unlike one whose body did not open.
        dropHandshake(fromPeer);
    }
}

}  // namespace Core
}  // namespace Orvane

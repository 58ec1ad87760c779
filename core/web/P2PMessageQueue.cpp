/*
 * Keeps one process-wide receiver behind a mutex and routes peer posts through it. A post's sender
 * is first classed as a verified peer or an address group, a P2PRoom then takes queue room for
 * that sender while the body arrives, and enqueueP2PMessage finally hands message and room to the
 * receiver. Each step fetches the receiver afresh, so it may appear or vanish between them.
 */
#include "P2PMessageQueue.h"

#include "orvane/replies/WebProtocol.h"

#include <Poco/Logger.h>

#include <mutex>

namespace Orvane {
namespace Core {

namespace {

std::mutex receiverMutex;
P2PReceiver receiver;

// Returns a copy made under the lock, so the receiver's callbacks run with the mutex free and may
// themselves install or remove a receiver without deadlock.
P2PReceiver installed()
{
    std::lock_guard<std::mutex> lock(receiverMutex);
    return receiver;
}

}  // namespace

void installP2PReceiver(const P2PReceiver& newReceiver)
{
    std::lock_guard<std::mutex> lock(receiverMutex);
    receiver = newReceiver;
}

bool isVerifiedPeerPost(const std::string& peer, const std::string& token,
                        const Poco::Net::IPAddress& address, bool relayed)
{
    const P2PReceiver current = installed();
    return current.verified && current.verified(peer, token, address, relayed);
}

ReceivedRoom::Sender p2pSender(const std::string& peer, const std::string& token,
                               const Poco::Net::IPAddress& address, bool relayed)
{
    if (!peer.empty() && isVerifiedPeerPost(peer, token, address, relayed))
        return ReceivedRoom::Sender::peer(peer);
    // An unproven peer name is not used as the key, so a sender cannot claim another peer's share
    // by naming it.
    return ReceivedRoom::Sender::group(relayed ? std::string("relay tunnel") : address.toString());
}

P2PRoom::P2PRoom(const ReceivedRoom::Sender& sender)
{
    const P2PReceiver current = installed();
    if (current) _body = current.room->body(sender);
}

P2PQueued enqueueP2PMessage(const Data::MessagePtr& message, P2PRoom& room)
{
    const P2PReceiver current = installed();
    if (!current || !message) {
        Poco::Logger::get("CoreHTTPHandlers")
            .trace("Peer message dropped: no peer-networking service" +
                   std::string(message ? "" : " (empty message)"));
        return P2PQueued::NoReceiver;
    }
    // `held` is optional; without it every message goes on to be queued. A missing or empty row
    // field reaches it as an empty string.
    if (current.held) {
        const Data::VariantRow& row = (*message)[Util::WebProtocol::kRequestRow];
        const auto text = [&row](const char* name) {
            const Data::VariantField* field = row.find(name);
            return field && !field->isEmpty() ? field->getString() : std::string();
        };
        switch (current.held(
            text(Util::WebProtocol::kMessageType), text(Util::WebProtocol::kFromPeer),
            text(Util::WebProtocol::kPeerToken), message->getRawData(), message->getRawDataLen())) {
        case PostHeld::Refuse:
            return P2PQueued::NotHeld;
        case PostHeld::Answer:
            return P2PQueued::Answered;
        case PostHeld::Queue:
            break;
        }
    }
    // A body read while no receiver was installed holds no room: it takes it now.
    if (!room._body) return current(message) ? P2PQueued::Queued : P2PQueued::Full;
    // The room passes to the queue with the message.
    current.queue(message, std::move(room._body));
    // Full cannot arise on this path, because the room was already taken block by block during
    // reading.
    return P2PQueued::Queued;
}

}  // namespace Core
}  // namespace Orvane

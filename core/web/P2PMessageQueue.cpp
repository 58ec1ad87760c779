#include "P2PMessageQueue.h"

#include <Poco/Logger.h>

#include <mutex>

namespace Orvane {
namespace Core {

namespace {

std::mutex receiverMutex;
P2PReceiver receiver;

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

P2PRoom::P2PRoom(Poco::UInt64 bytes) : _receiver(installed()), _bytes(bytes)
{
    if (!_receiver || bytes == 0) return;
    _held = _receiver.reserve(bytes);
    _refused = !_held;
}

P2PRoom::~P2PRoom()
{
    if (_held) _receiver.release(_bytes);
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
    if (!room._held) {
        // Taken when the receiver came after the body's reading started.
        room._receiver = current;
        room._bytes = message->getRawDataLen();
        room._held = current.reserve(room._bytes);
        if (!room._held) return P2PQueued::Full;
    }
    // The room passes to the queue with the message.
    room._held = false;
    current.queue(message, room._bytes);
    return P2PQueued::Queued;
}

}  // namespace Core
}  // namespace Orvane

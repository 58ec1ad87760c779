#include "P2PMessageQueue.h"

#include <Poco/Logger.h>

#include <mutex>

namespace Orvane {
namespace Core {

namespace {

std::mutex receiverMutex;
P2PReceiver receiver;

}  // namespace

void installP2PReceiver(const P2PReceiver& newReceiver)
{
    std::lock_guard<std::mutex> lock(receiverMutex);
    receiver = newReceiver;
}

P2PQueued enqueueP2PMessage(const Data::MessagePtr& message)
{
    P2PReceiver current;
    {
        std::lock_guard<std::mutex> lock(receiverMutex);
        current = receiver;
    }
    if (!current || !message) {
        Poco::Logger::get("CoreHTTPHandlers")
            .trace("Peer message dropped: no peer-networking service" +
                   std::string(message ? "" : " (empty message)"));
        return P2PQueued::NoReceiver;
    }
    return current(message) ? P2PQueued::Queued : P2PQueued::Full;
}

}  // namespace Core
}  // namespace Orvane

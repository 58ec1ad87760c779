#pragma once
// The peer-networking service's receive queue, as the web server hands peer messages to it.
#include "orvane/message/Message.h"

#include <functional>

namespace Orvane {
namespace Core {

/// What takes a "p2pmessage" for the peer-networking service; false when it refuses it for
/// want of room.
typedef std::function<bool(const Data::MessagePtr&)> P2PReceiver;

/// What became of a message handed to the receive queue.
enum class P2PQueued {
    Queued,      ///< waits for the peer-networking service
    Full,        ///< refused: the queue holds as many bytes as it may
    NoReceiver,  ///< dropped: no peer-networking service runs (or no message was given)
};

/// Installs the peer-networking service's receiver (it does so at start-up); an empty one
/// removes it again (at shutdown). Any thread.
void installP2PReceiver(const P2PReceiver& receiver);

/// Puts a "p2pmessage" built from a "/p2p" request on the peer-networking service's receive
/// queue and returns without waiting for it to be handled. Without an installed receiver the
/// message is dropped.
P2PQueued enqueueP2PMessage(const Data::MessagePtr& message);

}  // namespace Core
}  // namespace Orvane

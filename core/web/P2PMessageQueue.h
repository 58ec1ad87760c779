#pragma once
// The peer-networking service's receive queue, as the web server hands peer messages to it.
#include "orvane/message/Message.h"

#include <functional>

namespace Orvane {
namespace Core {

/// What takes a "p2pmessage" for the peer-networking service.
typedef std::function<void(const Data::MessagePtr&)> P2PReceiver;

/// Installs the peer-networking service's receiver (it does so at start-up); an empty one
/// removes it again (at shutdown). Any thread.
void installP2PReceiver(const P2PReceiver& receiver);

/// Puts a "p2pmessage" built from a "/p2p" request on the peer-networking service's receive
/// queue and returns without waiting for it to be handled; true when it was queued. Without
/// an installed receiver the message is dropped.
bool enqueueP2PMessage(const Data::MessagePtr& message);

}  // namespace Core
}  // namespace Orvane

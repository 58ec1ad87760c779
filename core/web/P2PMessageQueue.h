#pragma once
// The peer-networking service's receive queue, as the web server hands peer messages to it.
#include "orvane/message/Message.h"

namespace Orvane {
namespace Core {

/// Puts a "p2pmessage" built from a "/p2p" request on the peer-networking service's receive
/// queue and returns without waiting for it to be handled; true when it was queued.
bool enqueueP2PMessage(const Data::MessagePtr& message);

}  // namespace Core
}  // namespace Orvane

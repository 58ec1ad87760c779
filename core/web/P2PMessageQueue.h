#pragma once
// The peer-networking service's receive queue, as the web server hands peer messages to it.
#include "P2PReceiver.h"

#include "orvane/message/Message.h"

#include <Poco/Types.h>

#include <functional>

namespace Orvane {
namespace Core {

/// What became of a message handed to the receive queue.
enum class P2PQueued {
    Queued,      ///< waits for the peer-networking service
    Full,        ///< refused: the queue holds as many bytes as it may
    NoReceiver,  ///< dropped: no peer-networking service runs (or no message was given)
};

/// Installs the peer-networking service's receiver (it does so at start-up); an empty one
/// removes it again (at shutdown). Any thread.
void installP2PReceiver(const P2PReceiver& receiver);

/// Asks the installed receiver whether a post naming `peer` with `token`, sent from `address`,
/// may come from a peer with a verified connection (P2PReceiver::verified); false without one.
bool isVerifiedPeerPost(const std::string& peer, const std::string& token,
                        const Poco::Net::IPAddress& address, bool relayed);

/// The room one post's body holds in the receive queue's bound, taken before the body is read:
/// given back when it goes, unless a message was queued in it (enqueueP2PMessage). One thread.
class P2PRoom {
public:
    /// Takes room for `bytes` from the installed receiver: held() when it had room, refused()
    /// when its bound leaves none; neither when no receiver is installed or `bytes` is 0 (then
    /// the hand-over takes room for what was read).
    explicit P2PRoom(Poco::UInt64 bytes);
    ~P2PRoom();
    P2PRoom(const P2PRoom&) = delete;
    P2PRoom& operator=(const P2PRoom&) = delete;

    bool held() const { return _held; }
    bool refused() const { return _refused; }

private:
    friend P2PQueued enqueueP2PMessage(const Data::MessagePtr& message, P2PRoom& room);

    /// The receiver the room was taken from, which it goes back to.
    P2PReceiver _receiver;
    Poco::UInt64 _bytes;
    bool _held = false;
    bool _refused = false;
};

/// Puts a "p2pmessage" built from a "/p2p" request on the peer-networking service's receive
/// queue, in the room `room` holds (room for the message's body is taken now when it holds
/// none), and returns without waiting for it to be handled. Without an installed receiver the
/// message is dropped; so is one for which no room is left (Full).
P2PQueued enqueueP2PMessage(const Data::MessagePtr& message, P2PRoom& room);

}  // namespace Core
}  // namespace Orvane

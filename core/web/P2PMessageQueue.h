#pragma once
// The peer-networking service's receive queue, as the web server hands peer messages to it.
#include "P2PReceiver.h"

#include "orvane/message/Message.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {

/// What became of a message handed to the receive queue.
enum class P2PQueued {
    Queued,      ///< waits for the peer-networking service
    Full,        ///< refused: the queue holds as many bytes as it may
    NoReceiver,  ///< dropped: no peer-networking service runs (or no message was given)
    Answered,  ///< taken without queuing: an empty "message" asking whether its connection is held
    NotHeld,   ///< refused: it belongs to no connection or handshake this computer holds
};

/// Installs the peer-networking service's receiver (it does so at start-up); an empty one
/// removes it again (at shutdown). Any thread.
void installP2PReceiver(const P2PReceiver& receiver);

/// Asks the installed receiver whether a post naming `peer` with `token`, sent from `address`,
/// may come from a peer with a verified connection (P2PReceiver::verified); false without one.
bool isVerifiedPeerPost(const std::string& peer, const std::string& token,
                        const Poco::Net::IPAddress& address, bool relayed);

/// Whom the body of a post naming `peer` with `token`, sent from `address` (`relayed`: through
/// the relay tunnel), counts for in the receive queue's bound: that peer when the post may come
/// from a peer with a verified connection (isVerifiedPeerPost), else its address group, which
/// is `address`, or every visitor of the relay tunnel together.
ReceivedRoom::Sender p2pSender(const std::string& peer, const std::string& token,
                               const Poco::Net::IPAddress& address, bool relayed);

/// The room one post's body holds in the receive queue's bound, taken block by block as its
/// bytes arrive, for its sender: given back when it goes, unless a message was queued in it
/// (enqueueP2PMessage). One thread.
class P2PRoom {
public:
    /// The room of a body from `sender` in the installed receiver's bound; none is taken when
    /// no receiver is installed (the hand-over then takes room for what was read).
    explicit P2PRoom(const ReceivedRoom::Sender& sender);

    /// Takes room for `bytes` more of the body, `last` when they end it (ReceivedRoom::Body::
    /// take); false when they find none. True, taking none, without a receiver.
    bool take(Poco::UInt64 bytes, bool last) { return _body.take(bytes, last); }
    /// The bytes it holds.
    Poco::UInt64 held() const { return _body.bytes(); }

private:
    friend P2PQueued enqueueP2PMessage(const Data::MessagePtr& message, P2PRoom& room);

    ReceivedRoom::Body _body;
};

/// Puts a "p2pmessage" built from a "/p2p" request on the peer-networking service's receive
/// queue, in the room `room` holds (taken now for the message's body, as one that has arrived,
/// when no receiver was installed as the body was read), and returns without waiting for it
/// to be handled. Without an installed receiver the message is dropped; so is one for which
/// no room is left (Full), and one that belongs to nothing this computer holds (NotHeld, as
/// the receiver judges it from the request row's "frompeer", "messagetype" and "token" and the
/// body); an empty "message" that its connection holds is only answered (Answered).
P2PQueued enqueueP2PMessage(const Data::MessagePtr& message, P2PRoom& room);

}  // namespace Core
}  // namespace Orvane

#pragma once
// P2PReceiver: how the web server's "/p2p" road reaches the peer-networking service.
#include "HeldLinks.h"
#include "ReceivedRoom.h"

#include "orvane/message/Message.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Types.h>

#include <cstddef>

#include <functional>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

/// What the peer-networking service installs for the web server's "/p2p" road while it runs:
/// the room in the bound on the bytes of the received bodies that are being read or wait in its
/// queue, the queue, and what it knows of the peers it holds verified connections with. Copies
/// share the service's state; every member may be called on any thread.
struct P2PReceiver {
    /// The bound's room, which a body takes as its bytes arrive (ReceivedRoom::body).
    std::shared_ptr<ReceivedRoom> room;
    /// Queues a "p2pmessage" whose body took `body` of the room: the room is the queue's from
    /// then on, given back when the message has been handled or dropped.
    std::function<void(const Data::MessagePtr& message, ReceivedRoom::Body&& body)> queue;
    /// Whether a post that names `peer` as its sender, with the token `token`, sent from
    /// `address` (`relayed`: it came through the relay tunnel), may be the post of a peer this
    /// computer holds a verified connection with: such a connection exists, it was made with
    /// that token, and, unless the peer reaches us through the relay, `address` is the
    /// connection's own. Cheap checks on what the post claims, not a proof: its body proves it.
    /// Empty: no peer counts as verified.
    std::function<bool(const std::string& peer, const std::string& token,
                       const Poco::Net::IPAddress& address, bool relayed)>
        verified;

    /// What this computer makes of a post of `type` naming `peer` as its sender with `token`,
    /// whose body is `length` bytes at `body`: whether it belongs to a connection or a
    /// handshake this computer holds (HeldLinks::verdict). Empty: every post is queued.
    std::function<PostHeld(const std::string& type, const std::string& peer,
                           const std::string& token, const unsigned char* body, std::size_t length)>
        held;

    /// True when the room and the queue are there.
    explicit operator bool() const { return room && queue; }
    /// Takes room for the message's body as a body that has arrived whole (which no share of
    /// the bodies being read bounds, whoever sent it) and queues it; false, queuing nothing,
    /// when the bound leaves none.
    bool operator()(const Data::MessagePtr& message) const
    {
        ReceivedRoom::Body body = room->body(ReceivedRoom::Sender::group(""));
        if (!body.take(message->getRawDataLen(), true)) return false;
        queue(message, std::move(body));
        return true;
    }
};

}  // namespace Core
}  // namespace Orvane

#pragma once
// P2PReceiver: how the web server's "/p2p" road reaches the peer-networking service.
#include "orvane/message/Message.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Orvane {
namespace Core {

/// What the peer-networking service installs for the web server's "/p2p" road while it runs:
/// the bound on the bytes of the received bodies that are being read or wait in its queue,
/// the queue, and what it knows of the peers it holds verified connections with. Copies share
/// the service's state; every member may be called on any thread.
struct P2PReceiver {
    /// Takes room for `bytes` of a body being read; false, taking none, when the bound leaves
    /// none.
    std::function<bool(Poco::UInt64 bytes)> reserve;
    /// Gives back room that reserve took for a body that is not queued.
    std::function<void(Poco::UInt64 bytes)> release;
    /// Queues a "p2pmessage" whose body was read in `reserved` bytes of room: the room is the
    /// queue's from then on, given back when the message has been handled or dropped.
    std::function<void(const Data::MessagePtr& message, Poco::UInt64 reserved)> queue;
    /// Whether a post that names `peer` as its sender, with the token `token`, sent from
    /// `address` (`relayed`: it came through the relay tunnel), may be the post of a peer this
    /// computer holds a verified connection with: such a connection exists, it was made with
    /// that token, and, unless the peer reaches us through the relay, `address` is the
    /// connection's own. Cheap checks on what the post claims, not a proof: its body proves it.
    /// Empty: no peer counts as verified.
    std::function<bool(const std::string& peer, const std::string& token,
                       const Poco::Net::IPAddress& address, bool relayed)>
        verified;

    /// True when reserve, release and queue are there.
    explicit operator bool() const { return reserve && release && queue; }
    /// Takes room for the message's body and queues it; false when there was none.
    bool operator()(const Data::MessagePtr& message) const
    {
        const Poco::UInt64 bytes = message->getRawDataLen();
        if (!reserve(bytes)) return false;
        queue(message, bytes);
        return true;
    }
};

}  // namespace Core
}  // namespace Orvane

#pragma once
// LookupReplyGate: which lookup replies answer a request this computer made.

#include "orvane/message/PeerID.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timestamp.h>

#include <map>
#include <string>
#include <tuple>

namespace Orvane {
namespace Core {

/// The requests sent in the last minute, so that a reply is taken only from the address (IP
/// and port) its request went to: look-up replies from a directory server asked about any
/// peer, forward ping and verification replies from where that request about that peer went.
/// Peers are matched as peer ids compare (their text forms without regard to case). A datagram
/// from anywhere else, or later than the window, answers nothing. Time comes from the caller.
/// Not locked: the lookup thread owns it.
class LookupReplyGate {
public:
    /// The request kinds whose replies are matched.
    enum class Request { Lookup, FwdPing, PeerVerify };

    /// How long after its request a reply is taken: 60 s.
    static const Poco::Timestamp::TimeDiff kWindow;

    /// Notes a request of `kind` about `peer` ("" for look-ups) sent to `to` at `now`, and
    /// forgets the requests older than the window.
    void sent(Request kind, const std::string& peer, const Poco::Net::SocketAddress& to,
              const Poco::Timestamp& now);

    /// Whether a reply of `kind` about `peer` ("" for look-ups) that came from `from` at
    /// `now` answers such a request sent within the window.
    bool answers(Request kind, const std::string& peer, const Poco::Net::SocketAddress& from,
                 const Poco::Timestamp& now) const;

    /// Forgets the requests about `peer`.
    void forget(const std::string& peer);

    /// The requests remembered.
    std::size_t size() const { return _sent.size(); }

private:
    using Key = std::tuple<Request, Data::PeerID, std::string>;  // kind, peer, address text
    std::map<Key, Poco::Timestamp> _sent;
};

}  // namespace Core
}  // namespace Orvane

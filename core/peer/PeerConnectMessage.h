#pragma once
// PeerConnectMessage: the body of the peer posts "connect" and "doconnect", and the address at
// which its sender is reached.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"

#include <string>

namespace Orvane {
namespace Core {
namespace PeerConnectMessage {

/// What a computer says of its own web server when it asks for a connection.
struct Fields {
    /// The address at which the directory server sees the sender; empty until it has said.
    std::string publicAddress;
    /// The sender's address in its own network.
    std::string privateAddress;
    /// 1 when the sender's web server serves HTTPS.
    int ssl = 0;
    /// The port of the sender's web server.
    int port = 0;
    /// Not 0 when the sender is reached through its relay.
    int relay = 0;
    /// The handshake's session identifier.
    std::string haid;
};

/// The base URL, host, SSL flag and port at which to post to a peer.
struct Address {
    std::string url;
    std::string host;
    int ssl = 0;
    int port = 0;
};

/// The message ("CoreNetworkService", "CONNECT") with the row "NETWORK" holding the fields in
/// their wire order: "PUBLICADDRESS", "PRIVATEADDRESS", "SSL", "PORT", "RELAY", "HAID".
Data::MessagePtr make(const Fields& fields);

/// The fields of a received connect message. A missing text reads as empty, a missing number
/// as 0; a field of another type throws Poco::AssertionViolationException.
Fields read(Data::Message& message);

/// Where the sender of `fields` is reached, first matching rule:
///   - its "PUBLICADDRESS" equals `ownPublicAddress` (one network): its private address and
///     port, HTTPS by its SSL flag;
///   - its relay is announced: plain HTTP to its user part, a dot and its host part (port 80);
///   - otherwise: that name with its port, HTTPS by its SSL flag.
/// The user and host parts of `sender` are used as written. False, leaving `out` alone, when
/// the chosen rule gives no well-formed URL of the intended host: a private address that is
/// not a dotted IPv4 address, a user or host part that is empty or holds "/", "?", "#", "@",
/// "\", blanks or control characters, a user part that holds ":", a host part that names a
/// port that is not 1 to 65535 in decimal, a port outside 1 to 65535 where the URL names it, or
/// a host part that already names a port where the URL adds one.
bool chooseAddress(const Fields& fields, const std::string& ownPublicAddress,
                   const Data::PeerID& sender, Address& out);

}  // namespace PeerConnectMessage
}  // namespace Core
}  // namespace Orvane

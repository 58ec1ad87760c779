#pragma once
// The events the network service raises when a peer connection comes up or goes away.

#include "ConnectionInfo.h"
#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace Core {
namespace PeerNetworkEvents {

/// "PEER_NETWORK_DISCONNECT" with row "Network" field "PeerID".
Data::MessagePtr makeDisconnectEvent(const std::string& peer);

/// "PEER_NETWORK_CONNECT" with row "Network": "ConnectionMaster" (bool), "PeerID", "URL",
/// "HOST", "SSL", "PORT" and "USE_PUBLIC" (usePublic of the record's host and port).
Data::MessagePtr makeConnectEvent(const ConnectionInfo& record, bool master,
                                  const std::string& peer);

/// 0 when the host (a name is resolved) has a site-local address (10/8, 172.16/12,
/// 192.168/16), else 1. A host that cannot be resolved counts as public: the connection is
/// verified and would otherwise never be used.
int usePublic(const std::string& host, int port);

}  // namespace PeerNetworkEvents
}  // namespace Core
}  // namespace Orvane

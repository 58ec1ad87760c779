/*
 * Builds the event messages for a peer connection that came up or went away, each with its data in
 * one "Network" row. The connect event copies the address from the connection record and
 * classifies its host through usePublic, which may have to wait for a name lookup.
 */
#include "PeerNetworkEvents.h"

#include "orvane/replies/MessageUtil.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

namespace Orvane {
namespace Core {
namespace PeerNetworkEvents {

Data::MessagePtr makeDisconnectEvent(const std::string& peer)
{
    Data::MessagePtr event = Util::MessageUtil::createNewEventMessage("PEER_NETWORK_DISCONNECT");
    event->getVariantTable().addRow("Network");
    (*event)["Network"]["PeerID"] = peer;
    return event;
}

Data::MessagePtr makeConnectEvent(const ConnectionInfo& record, bool master,
                                  const std::string& peer)
{
    Data::MessagePtr event = Util::MessageUtil::createNewEventMessage("PEER_NETWORK_CONNECT");
    event->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*event)["Network"];
    row["ConnectionMaster"] = master;
    row["PeerID"] = peer;
    row["URL"] = record.getURL();
    row["HOST"] = record.getHost();
    row["SSL"] = record.getSSL();
    row["PORT"] = record.getPort();
    row["USE_PUBLIC"] = usePublic(record.getHost(), record.getPort());
    return event;
}

int usePublic(const std::string& host, int port)
{
    try {
        // Given a name instead of a numeric address, the constructor resolves it, which can block
        // the calling thread and throws when the lookup fails. The port only completes the socket
        // address; the result depends on the host.
        const Poco::Net::SocketAddress address(host, static_cast<Poco::UInt16>(port));
        return address.host().isSiteLocal() ? 0 : 1;
    } catch (const Poco::Exception&) {
        return 1;
    }
}

}  // namespace PeerNetworkEvents
}  // namespace Core
}  // namespace Orvane

#include "P2PMessageQueue.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

// Until the peer-networking service runs in this process there is no receive queue: the
// message is dropped.
bool enqueueP2PMessage(const Data::MessagePtr& message)
{
    Poco::Logger::get("CoreHTTPHandlers")
        .trace("Peer message dropped: no peer-networking service" +
               std::string(message ? "" : " (empty message)"));
    return false;
}

}  // namespace Core
}  // namespace Orvane

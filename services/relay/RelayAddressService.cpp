/*
 * Answers one fixed path with a constant address in a small XML text, keeping no state between
 * requests, so reset has nothing to do.
 */
#include "relay/RelayAddressService.h"

namespace Orvane {
namespace Services {

const char* const RelayAddressService::PATH = "/api/relay/getrelay.php";
const char* const RelayAddressService::RELAY_IP = "127.0.0.1";

bool RelayAddressService::handles(const std::string& path) const { return path == PATH; }

ServiceReply RelayAddressService::handle(const ServiceRequest& request)
{
    ServiceReply reply;
    if (request.method != "GET") {
        reply.status = 405;
        reply.contentType = "text/plain";
        reply.body = "method not allowed";
        return reply;
    }
    // Only the body is set here; status and content type stay as ServiceReply initialises them.
    reply.body = std::string("<relay><ip>") + RELAY_IP + "</ip></relay>";
    return reply;
}

}  // namespace Services
}  // namespace Orvane

#pragma once
// RelayAddressService: the stand-in for the relay address service.

#include "common/RemoteService.h"

#include <string>

namespace Orvane {
namespace Services {

/// Answers "GET /api/relay/getrelay.php" with the relay server's address,
/// "<relay><ip>127.0.0.1</ip></relay>"; any other method gets 405.
class RelayAddressService : public RemoteService {
public:
    /// The path the service answers.
    static const char* const PATH;
    /// The address it hands out.
    static const char* const RELAY_IP;

    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override {}
};

}  // namespace Services
}  // namespace Orvane

#pragma once
// UPnPGateway: the stand-in for the local network's internet gateway (UPnP, plain HTTP).

#include "common/RemoteService.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Orvane {
namespace Services {

/// An internet gateway device as UPnP clients see it: the root description at
/// DESCRIPTION_PATH names one WAN IP connection service whose control URL is CONTROL_PATH.
/// There it answers the SOAP actions GetStatusInfo, GetExternalIPAddress, AddPortMapping,
/// GetSpecificPortMappingEntry, GetGenericPortMappingEntry and DeletePortMapping over a table
/// of port mappings kept while the program runs (keyed by external port and protocol); any
/// other action is the UPnP error 401. A mapping of a taken port for another internal client
/// is refused with 718, a removal or query of an unknown one with 714.
///
/// Faults are scripted in "upnp/script.txt" of the data folder, read at every action: a
/// line "<action> <error code>" answers that action with that UPnP error and changes nothing.
/// Every action is appended to "upnp/requests.log" as a line: the action, its arguments as
/// "Name=value" in the order they came, and the error code answered (0 for success), all
/// separated by blanks.
class UPnPGateway : public RemoteService {
public:
    static const char* const DESCRIPTION_PATH;
    static const char* const CONTROL_PATH;

    explicit UPnPGateway(const std::string& dataFolder);

    /// The paths below "/upnp/".
    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override;

private:
    struct Mapping {
        std::string internalPort;
        std::string internalClient;
        std::string description;
        std::string lease;
    };
    typedef std::pair<std::string, std::string> MappingKey;  ///< external port, protocol

    ServiceReply control(const ServiceRequest& request);
    /// The scripted error code of `action`, 0 when none.
    int scriptedFault(const std::string& action) const;

    std::string _folder;
    std::mutex _mutex;
    std::map<MappingKey, Mapping> _mappings;
};

}  // namespace Services
}  // namespace Orvane

#pragma once
// RemoteService: one of the remote services the program stands in for.

#include "common/ServiceRequest.h"

#include <string>

namespace Orvane {
namespace Services {

/// A service answering the requests below its path prefix. `handle` runs on the server's
/// threads, several at once; a service guards its own state.
class RemoteService {
public:
    virtual ~RemoteService();

    /// True when the service answers requests to `path` (the path without query).
    virtual bool handles(const std::string& path) const = 0;
    /// The answer to one request. Never throws for a request it handles: a malformed
    /// request gets an answer too.
    virtual ServiceReply handle(const ServiceRequest& request) = 0;
    /// Back to the state of a fresh start on an empty data folder: forgets what the requests
    /// so far left in memory and makes again what the constructor made in the data folder,
    /// which the caller has emptied. Called while no request runs.
    virtual void reset() = 0;
};

}  // namespace Services
}  // namespace Orvane

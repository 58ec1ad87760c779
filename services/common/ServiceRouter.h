#pragma once
// ServiceRouter: hands each HTTP request to the stand-in service that answers its path.

#include "common/RemoteService.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>
#include <vector>

namespace Orvane {
namespace Services {

/// The web server's handler factory: reads the request (query, and a form body of at most
/// MAX_BODY bytes; a larger one is answered 413), finds the first service that handles its
/// path (404 when none) and writes the service's answer. The services must outlive it.
class ServiceRouter : public Poco::Net::HTTPRequestHandlerFactory {
public:
    /// The largest request body read, in bytes.
    static const std::size_t MAX_BODY = 64 * 1024;

    explicit ServiceRouter(std::vector<RemoteService*> services);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    std::vector<RemoteService*> _services;
};

}  // namespace Services
}  // namespace Orvane

#pragma once
// RequestHandlerFactory: admission and routing of every web request.
#include "RequestAdmission.h"
#include "RequestTarget.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace Orvane {
namespace Core {

/// Creates the handler for each request (see admitRequest).
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    /// A new handler object; never null.
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;
};

}  // namespace Core
}  // namespace Orvane

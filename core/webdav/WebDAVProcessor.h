#pragma once
// WebDAVProcessor: turns a WebDAV request into its method object and runs it.
#include "WebDAVRequest.h"

#include <boost/shared_ptr.hpp>
#include <string>

namespace Orvane {
namespace Core {

/// Picks the method object of a request by its method and runs it. Lives for one request.
class WebDAVProcessor {
public:
    /// `allowWrite`: whether the writing methods (those kWebDAVMethods marks as writing) may
    /// run.
    explicit WebDAVProcessor(bool allowWrite);
    virtual ~WebDAVProcessor();

    /// The method object of the request (kWebDAVMethods), its own parseRequest called; an
    /// empty pointer for a method without one, for a writing method while writing is not
    /// allowed, and when the object's parseRequest refuses the request.
    boost::shared_ptr<WebDAVRequest> parseRequest(Poco::Net::HTTPServerRequest& request);

    /// Runs the (non-empty) method object: its processRequest with the same arguments.
    bool processRequest(const boost::shared_ptr<WebDAVRequest>& method,
                        Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath);

    /// True for the methods that change something (marked writing in kWebDAVMethods).
    static bool isWritingMethod(const std::string& method);

private:
    const bool _allowWrite;
};

}  // namespace Core
}  // namespace Orvane

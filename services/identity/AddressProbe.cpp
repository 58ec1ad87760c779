/*
 * Makes one GET request and reduces the outcome to a bool: response headers that arrive and parse
 * give true, and a Poco exception on the way, such as a refused connection or a timeout, gives
 * false. Both schemes share the code after the session is created.
 */
#include "identity/AddressProbe.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <memory>

namespace Orvane {
namespace Services {

bool webServerAnswers(const std::string& host, int port, bool https, int timeoutSeconds)
{
    // Must come before the cast to 16 bits, which would wrap: 65537 would turn into port 1.
    if (port < 1 || port > 65535) return false;
    try {
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        const Poco::UInt16 p = static_cast<Poco::UInt16>(port);
        if (https) {
            // Static, so the first HTTPS probe builds the context and later ones reuse it.
            static const Poco::Net::Context::Ptr anyCertificate(new Poco::Net::Context(
                Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE));
            session.reset(new Poco::Net::HTTPSClientSession(host, p, anyCertificate));
        } else {
            session.reset(new Poco::Net::HTTPClientSession(host, p));
        }
        session->setTimeout(Poco::Timespan(timeoutSeconds, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        session->receiveResponse(response);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace Services
}  // namespace Orvane

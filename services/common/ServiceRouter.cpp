/*
 * Turns a web server request into a service request and writes the service's reply back. The
 * factory picks a service by the path alone; the handler it returns then reads the query and the
 * body on a server thread and calls the service. Requests that cannot be read or have no service
 * are answered here and never reach one.
 */
#include "common/ServiceRouter.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>

#include <istream>
#include <sstream>

namespace Orvane {
namespace Services {

namespace {

/// Reads at most `limit` + 1 bytes of the body; true when it held no more than `limit`.
bool readBody(std::istream& in, std::size_t limit, std::string& body)
{
    char block[4096];
    // Reads whole blocks, so the body may pass the limit by part of a block before the loop stops.
    // With a limit of 65536, sixteen full blocks still count as within it, and a seventeenth read
    // tells an exact fit from a longer body.
    while (body.size() <= limit) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        body.append(block, static_cast<std::size_t>(n));
    }
    return body.size() <= limit;
}

void send(Poco::Net::HTTPServerResponse& response, const ServiceReply& reply)
{
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    response.setContentType(reply.contentType);
    for (const auto& header : reply.headers) response.add(header.first, header.second);
    // The length must be set before send(), which writes the headers out.
    response.setContentLength(static_cast<std::streamsize>(reply.body.size()));
    response.send() << reply.body;
}

ServiceReply plainReply(int status, const std::string& text)
{
    ServiceReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = text;
    return reply;
}

// Serves one request for a service it does not own; a null service stands for a path nobody
// answers.
class RoutedHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RoutedHandler(RemoteService* service) : _service(service) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        if (!_service) {
            send(response, plainReply(404, "not found"));
            return;
        }
        ServiceRequest in;
        in.method = request.getMethod();
        in.target = request.getURI();
        in.clientHost = request.clientAddress().host().toString();
        try {
            const Poco::URI uri(request.getURI());
            in.path = uri.getPath();
            // When a name comes twice in the query, the later value wins.
            for (const auto& field : uri.getQueryParameters())
                in.fields[field.first] = field.second;

            std::string body;
            if (!readBody(request.stream(), ServiceRouter::MAX_BODY, body)) {
                send(response, plainReply(413, "request body too large"));
                return;
            }
            in.body = body;
            // The type must start the header value, so a trailing "; charset=utf-8" still counts
            // as a form.
            if (request.getContentType().find("application/x-www-form-urlencoded") == 0) {
                Poco::Net::HTMLForm form;
                // A form with more fields makes load throw, which ends in the 400 answer below.
                form.setFieldLimit(64);
                std::istringstream stream(body);
                form.load(request, stream);
                for (const auto& field : form) in.fields[field.first] = field.second;
            }
        } catch (const Poco::Exception& e) {
            send(response, plainReply(400, "bad request: " + e.message()));
            return;
        }
        // Outside the try block, so an error inside a service is not reported as a bad request.
        send(response, _service->handle(in));
    }

private:
    RemoteService* _service;
};

}  // namespace

ServiceRouter::ServiceRouter(std::vector<RemoteService*> services) : _services(std::move(services))
{
}

Poco::Net::HTTPRequestHandler* ServiceRouter::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request)
{
    std::string path;
    try {
        path = Poco::URI(request.getURI()).getPath();
    } catch (const Poco::Exception&) {
        // An unreadable target still gets a handler, so the client receives a 404; the server
        // deletes the handler it is given.
        return new RoutedHandler(nullptr);
    }
    // The order of the list decides when two services handle the same path.
    for (RemoteService* service : _services)
        if (service->handles(path)) return new RoutedHandler(service);
    return new RoutedHandler(nullptr);
}

}  // namespace Services
}  // namespace Orvane

// A minimal reply writer, in use until the full one (cookies, redirects, challenges, file
// answers, caching headers) joins it: status, content type, length or chunking, and the raw
// data of every reply message as the body.
#include "CoreHTTPHandlers.h"
#include "SyncReplyWait.h"

#include "orvane/message/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <ostream>

namespace Orvane {
namespace Core {

// Turns the reply messages of one waiting token into an HTTP answer. The first message's
// "HTTPResponse" row sets the status and headers, which go out before any body byte; the raw data
// of that message and of later ones is then written in arrival order until next() yields null.
// handleSyncReply wraps this loop and turns an exception into a logged error, plus a 500 page
// while that is still possible.
void writeSyncReply(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response)
{
    Poco::Logger& log = Poco::Logger::get("CoreHTTPHandlers");
    SyncReplyWait wait(token, request, response);
    std::ostream* body = nullptr;
    while (Data::MessagePtr reply = wait.next()) {
        if (wait.replyNumber() == 1) {
            Data::VariantRow& row = (*reply)["HTTPResponse"];
            // Checked before send(), while the 500 page can still replace the answer.
            if (!row.hasField("Status")) {
                log.error("Invalid or Missing HTTP Response Status");
                CoreHTTPHandlers::get500(request, response);
                return;
            }
            response.setStatus(
                static_cast<Poco::Net::HTTPResponse::HTTPStatus>(row["Status"].getInt()));
            response.setContentType(row.hasField("Content-Type") ? row["Content-Type"].getString()
                                                                 : std::string("text/html"));
            // Chunking wins over a given length. With neither field the length is this message's
            // own data, so 1200 raw bytes announce 1200.
            if (row.hasField("TransferEncoding"))
                response.setChunkedTransferEncoding(true);
            else if (row.hasField("Content-Length"))
                response.setContentLength64(row["Content-Length"].getUInt32());
            else
                response.setContentLength64(static_cast<Poco::Int64>(reply->getRawDataLen()));
            // Sends the headers, so status, type and length must be set by now; a non-null body
            // marks that this has happened.
            body = &response.send();
        }
        if (body && reply->getRawDataLen() > 0) {
            // HEAD gets the headers alone, including the length set above.
            if (request.getMethod() == "HEAD") return;
            // Tests the outcome of earlier writes: a write that fails is noticed at the next
            // message carrying data.
            if (!body->good()) {
                log.error("HTTP request: Failed writing to HTTP stream..exiting Handler for " +
                          request.getURI());
                wait.giveUp();
                return;
            }
            body->write(reinterpret_cast<const char*>(reply->getRawData()),
                        static_cast<std::streamsize>(reply->getRawDataLen()));
        }
        wait.replied();
    }
    if (body) body->flush();
    wait.finish();
}

void handleSyncReply(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response)
{
    Poco::Logger& log = Poco::Logger::get("CoreHTTPHandlers");
    try {
        writeSyncReply(token, request, response);
        return;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler must come first.
        log.error(std::string("Caught Poco exception in HTTP Request ") + e.what());
    } catch (const Orvane::Exception& e) {
        log.error(std::string("Caught Orvane Exception in HTTP Request ") + e.what());
    } catch (const std::exception& e) {
        log.error(std::string("Caught std exception in HTTP Request ") + e.what());
    } catch (...) {
        log.error("Caught Unhandled Exception in HTTP Request");
    }
    // Once the headers are out, a second answer cannot be started; the error is then only logged.
    if (!response.sent()) {
        try {
            CoreHTTPHandlers::get500(request, response);
        } catch (...) {
        }
    }
}

}  // namespace Core
}  // namespace Orvane

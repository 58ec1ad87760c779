// The upload road: a service decides whether and where the file parts of a form go, the
// parts are streamed to disk, the service hears what was stored, and a stored zip archive can
// be unpacked in place.
#include "CoreHTTPHandlers.h"
#include "ExpandZip.h"
#include "MyPartHandler.h"
#include "RequestBridge.h"
#include "SyncReplyWriter.h"
#include "UploadBody.h"
#include "UploadForm.h"
#include "UploadQuery.h"
#include "WebReply.h"
#include "WebExposure.h"

#include "orvane/context/AccessTests.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/message/AuthKey.h"
#include "orvane/replies/WebProtocol.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdlib>

namespace Orvane {
namespace Core {

namespace {

typedef Poco::Net::HTTPServerRequest Request;
typedef Poco::Net::HTTPServerResponse Response;

Poco::Logger& uploadLogger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// Waits from which the service's decision is taken; the next one ends in the time-out.
const int DECISION_WAITS = 4;
/// Form fields besides the file parts, and the length of each (they are not used).
const int FORM_FIELD_LIMIT = 100;
const int FORM_VALUE_LIMIT = 64 * 1024;
/// The answer when a stored archive was not wholly expanded.
const char* const kExpansionFailed = "FAILED: Error Expanding Zip";

void sendText(Response& response, Poco::Net::HTTPResponse::HTTPStatus status,
              const std::string& body)
{
    response.setStatusAndReason(status);
    response.setContentType("text/html");
    response.sendBuffer(body.data(), body.size());
}

bool isMultipartForm(const Request& request)
{
    if (!request.has("Content-Type")) return false;
    const Poco::Net::MediaType type(request.getContentType());
    return type.matches("multipart", "form-data");
}

/// A folder uploads may go to: absolute (a relative one would name the program's working
/// folder) and allowed for browsing.
bool isUploadFolder(const std::string& folder)
{
    if (folder.empty() || !Poco::Path(folder).isAbsolute()) return false;
    return Util::isAllowedPath(folder, false);
}

}  // namespace

void CoreHTTPHandlers::upload(Request& request, Response& response)
{
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET) {
        uploadLogger().trace("Bad HTTP Request Method for Upload URL");
        sendText(response, Poco::Net::HTTPResponse::HTTP_OK, "BAD HTTP METHOD");
        return;
    }
    if (refuseCrossSite(request, response)) return;

    UploadQuery query;
    Poco::Int64 offset = -1;
    try {
        query = readQuery(Poco::URI(request.getURI()).getRawQuery());
    } catch (const Poco::Exception& e) {
        uploadLogger().trace("Bad upload query: " + e.displayText());
        sendText(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "BAD REQUEST");
        return;
    }
    if (request.has("Offset") && !parseUploadOffset(request.get("Offset"), offset)) {
        uploadLogger().trace("Bad Offset header for Upload URL");
        sendText(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "BAD REQUEST");
        return;
    }
    if (!isUploadService(query.appName)) {
        get404(request, response, std::string());
        return;
    }

    RequestMessageOptions options;
    options.allowURLAuth = true;
    options.credentials = true;
    options.readBody = false;
    Data::MessagePtr start =
        buildRequestMessage(request, response, query.appName, "START_UPLOAD", options);
    if (!start) return;
    const System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(start);

    Data::MessagePtr reply;
    const ReplyWait waited = waitForFirstReply(token, DECISION_WAITS, reply);
    // Only the first reply counts: the sync proxy forgets the token, and anything later. A
    // final reply (the usual decision) took the token out of its table as it was delivered,
    // though `complete` may not show it yet.
    const bool forgotten = waited == ReplyWait::Replied &&
                           System::SyncProxyService::isFinalReply(reply);
    if (!forgotten && !token->complete && !token->cancelled)
        Orvane::SyncProxyService()->cancelSync(token->uuid);
    switch (waited) {
    case ReplyWait::Replied:
        break;
    case ReplyWait::Stopped:
        sendText(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                 "SERVICE UNAVAILABLE");
        return;
    case ReplyWait::TimedOut:
        uploadLogger().trace("Timedout Waiting for Upload URL");
        sendText(response, Poco::Net::HTTPResponse::HTTP_OK, "TIMEOUT WAITING FOR APP");
        return;
    }

    // The service's decision.
    const WebReply read = readWebReply(*reply);
    if (read.headers.realm.given()) {
        response.requireAuthentication(read.headers.realm.get());
        response.setContentLength(0);
        response.send();
        uploadLogger().trace("Uploads Require Authentication");
        return;
    }
    const int allow = read.access.allow.getOr(0);
    const std::string folder = read.access.folder.getOr(std::string());
    const int sendPath = read.access.sendPath.getOr(0);
    if (allow == 1 && !isUploadFolder(folder)) {
        uploadLogger().trace("Disallowed Path for Upload");
        sendText(response, Poco::Net::HTTPResponse::HTTP_OK, "BAD UPLOAD PATH");
        return;
    }

    UploadKeeping keeping;
    keeping.owner = read.access.uploadOwner.getOr(std::string());
    keeping.room = read.access.uploadRoom.getOr(-1);
    keeping.roomRefusal = read.access.uploadRoomRefusal.getOr(std::string());
    // The owner's parts may take hidden names: only guests are kept from the names their
    // pages hide.
    keeping.hiddenNames = start->getAuthKey().authRole() >= Data::AuthKey::AUTH_ROLE_OWNER;
    MyPartHandler parts(folder, allow, offset, keeping, query.fileName);
    // A refused upload's form is not read: nothing of it would be stored, and the answer goes
    // at once, before the body (whose sender's slot the web server then gives back).
    if (allow == 1 && isMultipartForm(request)) {
        try {
            UploadFormLimits limits;
            limits.fields = FORM_FIELD_LIMIT;
            limits.valueLength = FORM_VALUE_LIMIT;
            UploadBody body(request);
            readUploadForm(request, body.stream(), parts, limits);
            // Read to its closing boundary: the last part is whole.
            parts.commitKeptPart();
        } catch (const Poco::Exception& e) {
            // A part cut short has already been settled: what came of it is gone, or kept
            // for its uploader's resume, never left under its name as if it were whole.
            uploadLogger().error("Malformed upload form: " + e.displayText());
            sendText(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "BAD REQUEST");
            return;
        }
    }

    // The reply's raw data is the answer unless the upload says otherwise.
    std::string body;
    if (reply->getRawDataLen() > 0)
        body.assign(reinterpret_cast<const char*>(reply->getRawData()), reply->getRawDataLen());
    if (allow == 1) {
        if (parts.notStored() && !parts.getErrorText().empty())
            body = parts.getErrorText();
        else if (sendPath == 1)
            body = parts.getFilePath();
        else if (body.empty())
            body = "OK";

        Data::MessagePtr finish(new Data::Message(*start));
        finish->setOperation("FINISH_UPLOAD");
        setRequestAuthKey(finish, request, true);
        Data::VariantRow& row = (*finish)[Util::WebProtocol::kRequestRow];
        row[Util::WebProtocol::kUploadFilePath] = parts.getFilePath();
        row[Util::WebProtocol::kUploadFileSize] = static_cast<long long>(parts.getSize());
        Orvane::Dispatcher()->postMessage(finish);

        // Only an archive this request wrote is unpacked (and then removed): one that was
        // there before, or whose part failed, is left alone.
        if (query.expand && parts.getErrorText().empty() &&
            parts.getFilePath().find(".zip") != std::string::npos &&
            !expandZip(parts.getFilePath()))
            body = kExpansionFailed;
    }
    // The answer goes last, so that the browser sees it complete only once the archive is
    // unpacked.
    sendText(response, Poco::Net::HTTPResponse::HTTP_OK, body);
}

}  // namespace Core
}  // namespace Orvane

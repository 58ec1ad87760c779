// The audio handlers of CoreHTTPHandlers: "/getaudio" and the music service's songs.
#include "AudioEncoding.h"
#include "AudioPrograms.h"
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "WebReply.h"

#include "files/FileSending.h"
#include "orvane/context/AccessTests.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/util/ContentDisposition.h"

#include <Poco/AutoPtr.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

namespace {

namespace Web = Util::WebProtocol;

typedef Poco::Net::HTTPServerRequest Request;
typedef Poco::Net::HTTPServerResponse Response;

/// Status 200, "text/xml" and the failed command result `type` with `message` translated.
void sendFailure(Response& response, const std::string& type, const std::string& message)
{
    // The failure is told in the XML body; the HTTP status stays 200, so a client has to read the
    // result itself.
    const std::string body =
        Util::HTTP::getXMLResult(type, 0, Orvane::PoManager()->getTranslation(message));
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("text/xml");
    response.sendBuffer(body.data(), body.size());
}

void sendBadRole(Response& response) { sendFailure(response, "AuthenticationFailed", "Bad Role"); }

/// An empty "text/html" answer with `status`.
void sendEmpty(Response& response, Poco::Net::HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentType("text/html");
    response.setContentLength(0);
    response.send();
}

/// How waiting for a service's reply ended.
enum class Waited { Reply, TooLong, Stopped };

/// Posts `message` through the sync proxy and waits for its reply in waits of
/// AudioPrograms::replyWait: Reply (in `reply`), TooLong after the fifth empty wait (the
/// request is then cancelled), or Stopped when it was cancelled or the server is stopping.
Waited postAndWait(Data::MessagePtr& message, Data::MessagePtr& reply, std::string& token)
{
    const long wait = static_cast<long>(AudioPrograms::current().replyWait.count());
    System::SyncProxyTokenPtr pending = Orvane::SyncProxyService()->SyncProxyMessage(message);
    // Handed out before the waiting starts, so the caller has it however the wait ends.
    token = pending->uuid.toString();
    for (int waits = 1;; ++waits) {
        // Tested before every wait, so a cancelled request or a stopping server is noticed at most
        // one wait late.
        if (pending->cancelled || CoreHTTPServer::timeToDie()) return Waited::Stopped;
        // Returns null when the time runs out. The AutoPtr takes over the reference that comes
        // with a notification.
        Poco::AutoPtr<Poco::Notification> notification(
            pending->queue.waitDequeueNotification(wait));
        // A null pointer and a notification of another kind both fail the cast and count as an
        // empty wait.
        if (auto* work = dynamic_cast<System::MessageWorkNotification*>(notification.get())) {
            reply = work->message();
            return Waited::Reply;
        }
        // True at the fifth empty wait: with a replyWait of 1000 ms the request is given up after
        // about 5 seconds.
        if (waits > 4) {
            Orvane::SyncProxyService()->cancelSync(pending->uuid);
            return Waited::TooLong;
        }
    }
}

/// True when `path` names a file from the root: a path that does not could reach a program
/// as one of its switches.
bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

/// The "bitrate" parameter: kbit/s in decimal digits, from 8 to 320 (what the encoder
/// takes). False for anything else.
bool readBitRate(const std::string& text, int& rate)
{
    // Three digits at most keep the value below 1000, so the sum cannot overflow. "056" is read as
    // 56, "1000" is refused here and "999" by the range test below.
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 8 || value > 320) return false;
    rate = value;
    return true;
}

}  // namespace

void CoreHTTPHandlers::getAudio(Request& request, Response& response)
{
    Data::MessagePtr message = processRequest(request, response);
    if (!message) return;
    const Data::AuthKey key = message->getAuthKey();
    // Roles below guest end here, guests need the permission asked for further down, and higher
    // roles skip that question.
    if (key.authRole() < Data::AuthKey::AUTH_ROLE_GUEST) {
        sendBadRole(response);
        return;
    }
    std::string path;
    std::string bitRate;
    try {
        // The prefix turns the bare query into a URI, so that Poco splits and decodes the
        // parameters.
        const Poco::URI form("/form?" + (*message)[Web::kRequestRow][Web::kQuery].getString());
        bool hasPath = false;
        for (const auto& parameter : form.getQueryParameters()) {
            // The first "filepath" counts even when it is empty, hence the flag; an empty one is
            // refused later as not absolute. For "bitrate" the first value that is not empty
            // counts.
            if (parameter.first == "filepath" && !hasPath) {
                path = parameter.second;
                hasPath = true;
            } else if (parameter.first == "bitrate" && bitRate.empty()) {
                bitRate = parameter.second;
            }
        }
        // Thrown into the handler below, so a missing path and an unreadable query get the same
        // answer.
        if (!hasPath) throw Poco::NotFoundException("filepath");
    } catch (const Poco::Exception&) {
        sendFailure(response, "Bad Request", "Incomplete Form Data");
        return;
    }
    // Stays at 56 when no bitrate is given, which is the rate used for files other than mp3.
    int rate = 56;
    if (!bitRate.empty() && !readBitRate(bitRate, rate)) {
        sendEmpty(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return;
    }

    if (key.authRole() == Data::AuthKey::AUTH_ROLE_GUEST) {
        const std::string service =
            Orvane::PluginManager()->isPluginNameLoaded("zuzevorizo") ? "zuzevorizo" : "portico";
        Data::MessagePtr check = Util::MessageUtil::createNewMessage(service, "GETFILE");
        (*check)[Web::kRequestRow][Web::kFilePath] = Data::VariantField(path);
        setRequestAuthKey(check, request, false);
        Data::MessagePtr reply;
        std::string token;
        switch (postAndWait(check, reply, token)) {
        // Returns without writing any answer.
        case Waited::Stopped:
            return;
        case Waited::TooLong:
            sendBadRole(response);
            return;
        case Waited::Reply:
            // A reply that does not say whether access is allowed counts as a refusal.
            if (readWebReply(*reply).access.allow.getOr(0) == 0) {
                sendBadRole(response);
                return;
            }
            break;
        }
    }

    // Applies to every role, including those that skipped the permission question, and comes
    // before the path reaches a file reader or a program.
    if (!isAbsolute(path) || !Util::isAllowedPath(path)) {
        sendFailure(response, "Bad Request", "Invalid Path");
        return;
    }
    const std::string::size_type dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string()
                                                           : Poco::toLower(path.substr(dot + 1));
    // From here `bitRate` only tells whether to encode; `rate` holds the number. "a.mp3" without a
    // bitrate is sent as it is, "a.mp3" with 128 is encoded again at 128, and "a.ogg" without one
    // is encoded at 56. A name without a dot is treated like the last.
    if (extension != "mp3" && bitRate.empty()) bitRate = "56";
    if (bitRate.empty()) {
        sendFileResponse(request, response, path, Util::HTTP::getHTTPContentType(path),
                         Util::contentDisposition("inline", path), "", "");
        return;
    }
    encodeMp3(request, response, path, rate);
}

void CoreHTTPHandlers::getEncodedSong(Data::MessagePtr& message, Request& request,
                                      Response& response)
{
    // The service that gets `message` decides what is sent: its reply names either a finished file
    // or a song to encode, and a file comes first when both are given.
    Data::MessagePtr reply;
    std::string token;
    switch (postAndWait(message, reply, token)) {
    case Waited::Stopped:
        return;
    case Waited::TooLong:
        // No reply in time is answered with 503, apart from the 404 that a refusal gets below.
        sendEmpty(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        return;
    case Waited::Reply:
        break;
    }
    const WebReply read = readWebReply(*reply);
    if (read.access.allow.getOr(0) == 0) {
        sendEmpty(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    const std::string none;
    if (read.file.given()) {
        // The token of the wait goes along with the completion service named in the reply;
        // getAudio passes neither.
        sendFileResponse(request, response, read.file.path.get(), read.file.contentType.getOr(none),
                         read.file.contentDisposition.getOr(none),
                         read.file.completionService.getOr(none), token);
        return;
    }
    const std::string path = read.access.songPath.getOr(none);
    // A reply without a song path leaves `path` empty, which is not absolute and so ends in the
    // same 404.
    if (!isAbsolute(path)) {
        sendEmpty(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    // 56 kbit/s when the reply names no rate, the same default as in getAudio.
    encodeMp3(request, response, path, read.access.bitRate.getOr(56));
}

}  // namespace Core
}  // namespace Orvane

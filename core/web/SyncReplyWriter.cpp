// The reply writer: a service's reply messages, taken from a sync-proxy token, become the
// HTTP answer of the request that waits for them.
#include "SyncReplyWriter.h"

#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "ListeningSocket.h"
#include "WebEnvironment.h"
#include "WebReply.h"
#include "WebSettings.h"

#include "files/FileSending.h"
#include "files/UnseenReads.h"
#include "orvane/context/GuestCookieToken.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPBufferAllocator.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <climits>
#include <exception>
#include <ostream>
#include <streambuf>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// The waits of one request: each lasts `waitMilliseconds`; the request is given up when more
/// than `idleLimit` waits in a row bring nothing. The settings "WebReplyWaitMs",
/// "WebReplyIdleLimit" and "WebReplyUpdateIdleLimit" (tests shorten them); a missing or
/// non-positive value gives the default.
struct Waits {
    long waitMilliseconds;
    int idleLimit;
};

/// Empty waits in a row after which a wait that ended otherwise still answers 404.
const int IDLE_BEFORE_404 = 10;

/// While it lives, what is sent on the connection waits in the kernel until a full segment
/// is there or it ends (TCP_CORK): pieces sent one after another leave together.
class Corked {
public:
    explicit Corked(int fd) : _fd(fd) { set(1); }
    ~Corked() { set(0); }
    Corked(const Corked&) = delete;
    Corked& operator=(const Corked&) = delete;

private:
    void set(int on) const { ::setsockopt(_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
    int _fd;
};

/// The bytes a stream buffer holds that it has not written yet (its put area), reached through
/// the buffer's own protected members: so that they can leave in one write with what follows
/// them, and be forgotten then.
class HeldBytes : public std::streambuf {
public:
    static iovec of(std::streambuf& buffer)
    {
        char* const start = (buffer.*&HeldBytes::pbase)();
        char* const next = (buffer.*&HeldBytes::pptr)();
        return {start, static_cast<std::size_t>(next - start)};
    }
    static void forget(std::streambuf& buffer)
    {
        (buffer.*&HeldBytes::setp)((buffer.*&HeldBytes::pbase)(), (buffer.*&HeldBytes::epptr)());
    }
};

/// Sends one piece of the body. A whole body of a fixed length that the stream would cut into
/// writes of its buffer's size goes to the connection's socket at once with what the stream
/// still holds (the headers): on a plain connection in one gathered write, the stream's
/// buffer then emptied; through TLS one after the other while the socket is corked. The client
/// gets the reply in one piece instead of the headers alone first. Any other piece goes through
/// the stream. A client that left marks `body` bad.
void sendPiece(Poco::Net::HTTPServerRequest& request, std::ostream& body, const char* data,
               std::size_t size, bool wholeBody)
{
    auto* impl = wholeBody && size >= Poco::Net::HTTPBufferAllocator::BUFFER_SIZE &&
                         size <= static_cast<std::size_t>(INT_MAX)
                     ? dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request)
                     : nullptr;
    if (!impl) {
        body.write(data, static_cast<std::streamsize>(size));
        body.flush();
        return;
    }
    try {
        // The socket's implementation is shared with the server's accepting thread, which may
        // drop the last reference to it after this request ends.
        UnseenReads unseen;
        Poco::Net::StreamSocket& socket = impl->socket();
        const int fd = socket.impl()->sockfd();
        if (!socket.secure()) {
            std::streambuf& buffer = *body.rdbuf();
            iovec pieces[] = {HeldBytes::of(buffer), {const_cast<char*>(data), size}};
            HeldBytes::forget(buffer);
            if (!sendWhole(fd, pieces, 2)) body.setstate(std::ios::badbit);
            return;
        }
        const Corked corked(fd);
        body.flush();
        if (!body.good()) return;
        socket.sendBytes(data, static_cast<int>(size));
    } catch (const Poco::Exception&) {
        body.setstate(std::ios::badbit);
    }
}

Waits waitsFor(const std::string& path)
{
    const bool update = path == "/core/startpluginupdate" || path == "/core/startupdate";
    return {positiveSetting("WebReplyWaitMs", 5000),
            update ? positiveSetting("WebReplyUpdateIdleLimit", 400)
                   : positiveSetting("WebReplyIdleLimit", 20)};
}

/// What the first reply message leaves the writer to do.
enum class Next { CONTINUE, STOP };

std::string canceledText(const Poco::Net::HTTPServerRequest& request, const std::string& path)
{
    return " HTTP request canceled or timedout: [" + request.getMethod() + "] " + path;
}

/// Takes back what the first reply message had put on a response that now answers the 500
/// page instead.
void sendServerError(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    for (const char* name : {"Set-Cookie", "Cache-Control", "Pragma", "Content-Disposition",
                             "Content-Encoding", "Location", "WWW-Authenticate"})
        response.erase(name);
    response.setChunkedTransferEncoding(false);
    response.setContentLength(Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH);
    CoreHTTPHandlers::get500(request, response);
}

/// The login cookies that the reply asks for ("AUTH_COOKIE" "SET" or "CLEAR").
void applyLoginCookies(const CookieDirective& cookies, Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response)
{
    const CookieDirective::Action what = cookies.what();
    if (what == CookieDirective::Action::Clear) {
        setAuthCookies(request, response, "", true);
        return;
    }
    if (what != CookieDirective::Action::Set) return;
    if (!cookies.token.given()) {
        logger().error("Missing Security Token for Authorization!");
        return;
    }
    // The session token proves any user (the owner when none is named); the guest token
    // proves only a named user who is not the owner. An empty token proves nothing.
    const std::string token = cookies.token.get();
    const bool named = cookies.user.given();
    const std::string owner = WebEnvironment::current()->ownerPeerID();
    std::string user;
    bool proven = false;
    if (!token.empty() && token == CoreHTTPServer::getSecurityToken()) {
        user = named ? cookies.user.get() : owner;
        proven = true;
    } else if (!token.empty() && token == Util::guestCookieToken() && named) {
        user = cookies.user.get();
        proven = !user.empty() && user != owner;
    }
    if (!proven) {
        logger().error("Invalid Security Token for Authorization!");
        return;
    }
    if (!user.empty()) setAuthCookies(request, response, user, false);
}

/// Answers from the first reply message: a challenge, a file, a redirect or the headers of a
/// body, which then goes to `body`.
Next handleFirstReply(const System::SyncProxyTokenPtr& token, Data::MessagePtr& reply,
                      const WebReply& read, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, std::ostream*& body)
{
    response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    const ReplyHeaders& headers = read.headers;

    if (headers.realm.given()) {
        response.requireAuthentication(headers.realm.get());
        body = &response.send();
        return Next::CONTINUE;
    }
    if (read.file.given()) {
        // Both headers are required of a file reply, though either may be empty.
        const std::string completion = read.file.completionService.getOr(std::string());
        const std::string contentType = read.file.contentType.get();
        const std::string disposition = read.file.contentDisposition.get();
        sendFileResponse(request, response, read.file.path.get(), contentType, disposition,
                         completion, token->uuid.toString());
        return Next::CONTINUE;
    }
    if (!headers.status.given()) {
        logger().error("Invalid or Missing HTTP Response Status");
        sendServerError(request, response);
        return Next::STOP;
    }

    response.setStatusAndReason(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(headers.status.get()));
    if (headers.cacheControl.given()) {
        response.set("Cache-Control", headers.cacheControl.get());
    } else {
        response.set("Pragma", "no-cache");
        response.set("Cache-Control", "private, no-cache, no-store, proxy-revalidate");
    }

    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_FOUND) {
        if (headers.location.given())
            response.redirect(headers.location.get());
        else
            sendServerError(request, response);
        return Next::STOP;
    }

    applyLoginCookies(read.cookies, request, response);

    if (headers.contentType.given()) {
        response.setContentType(headers.contentType.get());
    } else {
        logger().error("Content Type not set for response!");
        response.setContentType("text/html");
    }

    if (headers.chunked)
        response.setChunkedTransferEncoding(true);
    else if (headers.contentLength.given())
        response.setContentLength(headers.contentLength.get());
    else
        response.setContentLength(static_cast<std::streamsize>(reply->getRawDataLen()));

    if (headers.contentDisposition.given())
        response.set("Content-Disposition", headers.contentDisposition.get());
    if (headers.contentEncoding.given())
        response.set("Content-Encoding", headers.contentEncoding.get());

    body = &response.send();
    return Next::CONTINUE;
}

}  // namespace

void cancelSyncRequest(const System::SyncProxyTokenPtr& token,
                       Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, int replyNumber)
{
    if (token->context.hasField("TOSERVICE")) {
        Data::MessagePtr cancel = Util::MessageUtil::createNewMessage(
            token->context["TOSERVICE"].getString(), "CANCELSYNC");
        Util::MessageUtil::addSyncProxy(cancel, token->uuid.toString());
        cancel->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                         Data::AuthKey::AUTH_ROLE_OWNER,
                                         Data::AuthKey::AUTH_LOCATION_LOCAL));
        Orvane::Dispatcher()->postUrgentMessage(cancel);
    }
    logger().warning("HTTP Request Cancelled. Sending Notification...");
    Orvane::SyncProxyService()->cancelSync(token->uuid);
    if (replyNumber == 1 && !response.sent())
        CoreHTTPHandlers::get404(request, response, "Timedout getting data");
}

ReplyWait waitForFirstReply(const System::SyncProxyTokenPtr& token, int replyWaits,
                            Data::MessagePtr& reply)
{
    const long wait = waitsFor(std::string()).waitMilliseconds;
    for (int count = 1;; ++count) {
        if (token->cancelled || CoreHTTPServer::timeToDie()) return ReplyWait::Stopped;
        Poco::AutoPtr<Poco::Notification> arrived(token->queue.waitDequeueNotification(wait));
        if (count > replyWaits) return ReplyWait::TimedOut;
        if (arrived.isNull() || token->cancelled || CoreHTTPServer::timeToDie()) continue;
        auto* work = dynamic_cast<System::MessageWorkNotification*>(arrived.get());
        if (!work) continue;
        reply = work->message();
        return ReplyWait::Replied;
    }
}

void writeSyncReply(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response, const std::string* targetPath)
{
    std::string readPath;
    if (!targetPath) readPath = Poco::URI(request.getURI()).getPath();
    const std::string& path = targetPath ? *targetPath : readPath;
    const Waits waits = waitsFor(path);
    int replyNumber = 1;
    int idle = 0;
    std::ostream* body = nullptr;

    for (;;) {
        if (token->cancelled || CoreHTTPServer::timeToDie()) break;
        Poco::AutoPtr<Poco::Notification> arrived(
            token->queue.waitDequeueNotification(waits.waitMilliseconds));
        if (arrived.isNull())
            ++idle;
        else
            idle = 0;
        if (idle > waits.idleLimit) {
            logger().error(canceledText(request, path));
            cancelSyncRequest(token, request, response, replyNumber);
            return;
        }
        if (arrived.isNull()) {
            // A closed queue answers at once; once the request is over there is nothing
            // left to wait for.
            if (token->complete && token->queue.empty()) break;
            continue;
        }
        if (token->cancelled || CoreHTTPServer::timeToDie()) continue;

        auto* work = dynamic_cast<System::MessageWorkNotification*>(arrived.get());
        if (!work) continue;
        Data::MessagePtr reply = work->message();
        const bool final = System::SyncProxyService::isFinalReply(reply);

        // Read once: the first reply's headers and every reply's challenge come from it.
        const WebReply read = readWebReply(*reply);
        if (replyNumber == 1 &&
            handleFirstReply(token, reply, read, request, response, body) == Next::STOP)
            return;

        const bool challenge = read.headers.realm.given();
        if (body && !challenge && reply->getRawDataLen() > 0) {
            if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD) {
                logger().trace("HTTP request: HEAD Skipping Response " + path);
                return;
            }
            if (!body->good()) {
                logger().error("HTTP request: Failed writing to HTTP stream..exiting Handler for " +
                               path);
                cancelSyncRequest(token, request, response, replyNumber);
                return;
            }
            // Each piece goes out as it comes, and a client that left shows at the next one.
            const bool wholeBody = replyNumber == 1 && final && !read.headers.chunked &&
                                   !read.headers.contentLength.given();
            sendPiece(request, *body, reinterpret_cast<const char*>(reply->getRawData()),
                      static_cast<std::size_t>(reply->getRawDataLen()), wholeBody);
        }
        ++replyNumber;
        if (final) break;
    }

    if (token->cancelled || idle > IDLE_BEFORE_404) {
        logger().error(canceledText(request, path));
        if (!response.sent()) CoreHTTPHandlers::get404(request, response, "Peer request canceled");
    }
}

void handleSyncReply(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response, const std::string* path)
{
    try {
        writeSyncReply(token, request, response, path);
        return;
    } catch (const Poco::Exception& e) {
        logger().error(std::string("Caught Poco exception in HTTP Request ") + e.what());
    } catch (const Orvane::Exception& e) {
        logger().error(std::string("Caught Orvane Exception in HTTP Request ") + e.what());
    } catch (const std::exception& e) {
        logger().error(std::string("Caught std exception in HTTP Request ") + e.what());
    } catch (...) {
        logger().error("Caught Unhandled Exception in HTTP Request");
    }
    // Nothing has gone out yet: the client still gets an answer.
    try {
        if (!response.sent()) sendServerError(request, response);
    } catch (...) {
    }
}

}  // namespace Core
}  // namespace Orvane

#include "WebConnection.h"

#include "BodyRest.h"
#include "ChunkedBody.h"
#include "CommandPath.h"
#include "CoreHTTPHandlers.h"
#include "ListeningSocket.h"
#include "LoginCredentials.h"
#include "P2PMessageQueue.h"
#include "RelayPorts.h"
#include "RequestBody.h"
#include "RequestHead.h"
#include "RequestProgress.h"
#include "RequestTarget.h"
#include "StreamOwnedBuffer.h"
#include "WebDAVMethodTable.h"
#include "files/UnseenReads.h"

#include "orvane/replies/WebProtocol.h"
#include "orvane/util/Base64Text.h"

#include <Poco/Buffer.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>

#include <sys/socket.h>

namespace Orvane {
namespace Core {

namespace {

typedef Poco::Net::HTTPResponse R;

Poco::Logger& webLog() { return Poco::Logger::get("Web"); }

/// The "Date" header's value for now (HTTP format, whole seconds): formatted once a second on
/// each thread instead of at every request.
const std::string& httpDateNow()
{
    thread_local std::time_t second = -1;
    thread_local std::string text;
    const Poco::Timestamp now;
    if (now.epochTime() != second) {
        text = Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::HTTP_FORMAT);
        second = now.epochTime();
    }
    return text;
}

/// Answers `status` with a short page, in one write, and closes the session after it.
void sendStatus(Poco::Net::HTTPServerSession& session, Poco::Net::StreamSocket& socket, int status)
{
    const std::string answer = refusalAnswer(status);
    socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
    session.setKeepAlive(false);
}

/// True when the request line that has arrived on plain socket `fd` is longer than
/// kMaxRequestLine; looks at what arrived without taking it.
bool requestLineTooLong(int fd)
{
    // On the stack and not cleared first: only the bytes recv() wrote are read, and a block
    // this large from the heap at each request costs the allocator a consolidation.
    char seen[kMaxRequestLine + 2];
    const ssize_t n = ::recv(fd, seen, sizeof seen, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && headProgress(seen, static_cast<std::size_t>(n), kMaxRequestLine) ==
                        HeadProgress::LineTooLong;
}

/// Closes a connection without waiting for the client: the sending side is shut and what
/// already arrived (64 KiB at most) is dropped, so that the answer is not reset under the
/// client by bytes it sent before it.
void closeWithoutWaiting(Poco::Net::StreamSocket& socket, int fd)
{
    // The connection's last use of its socket, which the server's accepting thread may free
    // through POCO's own reference counts (see UnseenReads).
    UnseenReads unseen;
    try {
        socket.shutdownSend();
    } catch (const Poco::Exception&) {
        return;  // the client is gone
    }
    char buffer[8192];
    for (int i = 0; i < 8; ++i)
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
}

/// True when the road of `target` takes the link fields ("tu", "ts", "th") besides the login
/// cookies, as its handler does.
bool takesLinkFields(Route road, const std::string& target)
{
    if (road == Route::Upload) return true;
    if (road != Route::Core && road != Route::Download && road != Route::App) return false;
    try {
        const std::string path = Poco::URI(target).getPath();
        bool allowed = false;
        std::string service, operation;
        if (road == Route::App)
            parseAppCommand(path, service, operation, allowed);
        else
            coreOperation(path, allowed);
        return allowed;
    } catch (const Poco::Exception&) {
        return false;
    }
}

/// A digest of the request's Basic credentials (user and password); empty without them.
std::string basicCredentials(const Poco::Net::HTTPServerRequest& request)
{
    if (!request.hasCredentials()) return std::string();
    std::string scheme, info, decoded;
    try {
        request.getCredentials(scheme, info);
    } catch (const Poco::Exception&) {
        return std::string();
    }
    if (Poco::icompare(scheme, "Basic") != 0 || !Util::decodeBase64(info, decoded) ||
        decoded.find(':') == std::string::npos)
        return std::string();
    Poco::SHA2Engine digest;
    digest.update(decoded);
    return Poco::DigestEngine::digestToHex(digest.digest());
}

/// What the head of `request` shows of its body's sender, from `host` (`relayed`: a visitor
/// of the relay tunnel): each credential it carries is checked as its road's handler checks it
/// from the head alone (the login cookies, the link fields where the road takes them, a peer
/// post's verified connection); Basic credentials only by their digest.
BodySender bodySender(const Poco::Net::HTTPServerRequest& request, const Poco::Net::IPAddress& host,
                      bool relayed)
{
    BodySender sender;
    const bool localHost = isLocalHostAddress(host);
    sender.local = localHost && !relayed;
    if (sender.local) return sender;
    if (!localHost) sender.address = host.toString();
    const std::string& target = request.getURI();
    const Route road = isWebDAVRoadMethod(request.getMethod()) ? Route::WebDAV
                                                               : routeTarget(target);
    sender.asksFirst = road == Route::Upload || road == Route::WebDAV;
    sender.large = request.getChunkedTransferEncoding() ||
                   (request.hasContentLength() &&
                    request.getContentLength64() > static_cast<Poco::Int64>(kGatheredBodyBytes));
    sender.role = checkCookieAuth(request, sender.user);
    if (sender.role == 0 && takesLinkFields(road, target))
        sender.role = checkURLAuth(request, sender.user);
    if (sender.role != 0) return sender;
    if (road == Route::P2P) {
        Poco::Net::NameValueCollection cookies;
        readRequestCookies(request, cookies);
        const std::string peer = cookies.get(Util::WebProtocol::kFromPeer, "");
        if (!peer.empty() &&
            isVerifiedPeerPost(peer, cookies.get(Util::WebProtocol::kPeerToken, ""), host, relayed))
            sender.peer = peer;
    }
    sender.basic = basicCredentials(request);
    return sender;
}

/// True when the request announces a body that has not all arrived yet: chunked, or longer
/// than what the session (`held`, bytes read with the head) and the socket hold already. The
/// socket is asked only for a request that announces a length.
bool bodyStillArriving(const Poco::Net::HTTPServerRequest& request, std::size_t held,
                       Poco::Net::StreamSocket& socket)
{
    if (request.getChunkedTransferEncoding()) return true;
    if (!request.hasContentLength() || request.getContentLength64() <= 0) return false;
    try {
        held += static_cast<std::size_t>(std::max(0, socket.available()));
    } catch (const Poco::Exception&) {
        // The client is gone: its body is read as far as it came.
    }
    return held < static_cast<Poco::UInt64>(request.getContentLength64());
}

/// What is left to come of the body of `request` once its readers took `taken` bytes of it (the
/// bytes the session holds not counted): the rest of its "Content-Length", or of its chunks from
/// where the strict chunk reader stands (from their start when none was installed); nothing for
/// a request that announces no body; an amount nothing tells for a body in another transfer
/// coding or of a length that does not read.
BodyRest bodyRest(Poco::Net::HTTPServerRequest& request, Poco::UInt64 taken)
{
    if (request.getChunkedTransferEncoding()) {
        const ChunkedBody* chunks = streamOwnedBuffer<ChunkedBody>(request.stream());
        return BodyRest::ofChunks(chunks ? chunks->framing() : ChunkFraming());
    }
    if (request.has("Transfer-Encoding")) return BodyRest();
    if (!request.hasContentLength()) return BodyRest::ofLength(0);
    try {
        const Poco::Int64 length = request.getContentLength64();
        if (length < 0) return BodyRest();
        const Poco::UInt64 whole = static_cast<Poco::UInt64>(length);
        return BodyRest::ofLength(whole > taken ? whole - taken : 0);
    } catch (const Poco::Exception&) {
        return BodyRest();
    }
}

/// The server session of one connection. It counts the body bytes each request's readers take
/// (taken). It tells the head watch of each read of a body that holds a slot (how long the
/// request waited in it, and the bytes it brought), and gives the slot back once the announced
/// length has arrived, when its chunked reader has read the last chunk (finish), or at the
/// request's end (finish); it does so before the session closes the socket. A client that asked
/// for leave to send such a body is given it at the first read of it, unless the request has
/// been answered by then (watchAnswer). A body whose request was answered before all of it was
/// read is given up at the next read of it: the slot goes back, and the read ends the body at
/// once.
class PacedSession : public Poco::Net::HTTPServerSession {
public:
    PacedSession(const Poco::Net::StreamSocket& socket,
                 const Poco::Net::HTTPServerParams::Ptr& params, HeadWatch& watch)
        : Poco::Net::HTTPServerSession(socket, params), _watch(watch)
    {
    }
    ~PacedSession() override { finish(); }

    /// Bytes read from the socket and not yet taken: what came with the request's head.
    std::size_t held() const { return static_cast<std::size_t>(buffered()); }
    /// Starts counting the body bytes taken (taken()) for the next request.
    void nextRequest() { _taken = 0; }
    /// The bytes the current request's readers took.
    Poco::UInt64 taken() const { return _taken; }

    /// Paces the body of `ticket` (HeadWatch::beginBody), `length` bytes long (-1: unknown).
    void pace(std::uint64_t ticket, Poco::Int64 length)
    {
        _ticket = ticket;
        _length = length;
        _late = false;
        _answer = nullptr;
        _continue = false;
        _givenUp = false;
    }
    /// The answer to the request whose body is paced (null: none); `expectsContinue`: the
    /// client waits for leave to send the body.
    void watchAnswer(Poco::Net::HTTPServerResponse* answer, bool expectsContinue)
    {
        _answer = answer;
        _continue = expectsContinue;
    }
    /// Gives the slot back and stops pacing; true when the body paced last fell behind.
    bool finish()
    {
        if (_ticket != 0) {
            _late = _watch.endBody(_ticket);
            _ticket = 0;
            _answer = nullptr;
        }
        return _late;
    }

protected:
    int read(char* buffer, std::streamsize length) override
    {
        if (_givenUp) return 0;
        if (_ticket == 0) return taking(Poco::Net::HTTPServerSession::read(buffer, length));
        if (_answer && _answer->sent()) {
            // Answered before all of the body was read (a refusal, or an answer that needs no
            // more of it): waiting for the rest would only hold the sender's slot and this
            // worker. What the client still sends is dropped once the answer has gone.
            _givenUp = true;
            finish();
            return 0;
        }
        if (_continue) {
            // Not answered yet: the client may send its body now.
            _continue = false;
            if (_answer) _answer->sendContinue();
        }
        _watch.bodyWaits(_ticket);
        int n = 0;
        try {
            n = Poco::Net::HTTPServerSession::read(buffer, length);
        } catch (...) {
            _watch.bodyRead(_ticket, 0);
            throw;
        }
        _watch.bodyRead(_ticket, static_cast<std::uint64_t>(std::max(0, n)));
        taking(n);
        if (n > 0 && _length >= 0 && _taken >= static_cast<Poco::UInt64>(_length)) finish();
        return n;
    }

private:
    /// Counts the `n` bytes a read took (when it took any); returns `n`.
    int taking(int n)
    {
        if (n > 0) _taken += static_cast<Poco::UInt64>(n);
        return n;
    }

    HeadWatch& _watch;
    std::uint64_t _ticket = 0;
    /// The paced body's announced length (-1: unknown); its readers took _taken bytes of it.
    Poco::Int64 _length = -1;
    bool _late = false;
    Poco::Net::HTTPServerResponse* _answer = nullptr;
    bool _continue = false;
    bool _givenUp = false;
    Poco::UInt64 _taken = 0;
};

/// Drains a connection answered while its client may still be sending (`drain` with the rest
/// of the body, when set) once the answer, declared after it, has gone out of scope: its stream
/// writes the last of the answer only then.
struct DrainAfterAnswer {
    const std::function<void(BodyRest)>& drain;
    std::optional<BodyRest> rest;
    ~DrainAfterAnswer()
    {
        if (rest) drain(std::move(*rest));
    }
};

/// The body of a request that announces neither a "Content-Length" nor chunks: empty, as HTTP/1.1
/// has it (the library's own stream for such a request would read until the client closes).
class NoBody : public std::streambuf {};

/// Takes a relayed connection's local port out of RelayPorts when the web server ends that
/// connection: the tunnel registered it before its first byte, and a request it wrote just
/// before it closed its side is still read as relayed. It goes while the connection still
/// holds the port (before its socket is closed), so that no newer connection from the same
/// port, registered by the tunnel in turn, loses its mark.
class RelayPortRelease {
public:
    /// `port`: the client's port when it connected from 127.0.0.1, else -1.
    explicit RelayPortRelease(int port) : _port(port) {}
    ~RelayPortRelease()
    {
        if (_port >= 0) RelayPorts::remove(_port);
    }
    RelayPortRelease(const RelayPortRelease&) = delete;
    RelayPortRelease& operator=(const RelayPortRelease&) = delete;

private:
    int _port;
};

/// What the gate waits for on one request, with the server's bound on a body that is not
/// streamed.
GatherLimits gatherLimits()
{
    GatherLimits limits;
    limits.bodyLimit = RequestBody::limit();
    return limits;
}

/// Where the next request of a connection kept after its request is read.
enum class NextRequest {
    InGate,   ///< nothing of it has arrived: the connection waits for it in the gate
    Here,     ///< it is read on this worker
    TooLong,  ///< its head is longer than the gate reads: it is answered 431, unread
    None,     ///< the connection ends
};

/// Where the next request of a connection kept after its request is read (see WebConnection);
/// `lineTooLong` becomes what its bytes say of its request line, when they were looked at.
NextRequest nextRequest(PacedSession& session, Poco::Net::StreamSocket& socket, bool plain,
                        std::optional<bool>& lineTooLong)
{
    try {
        if (session.held() == 0 && (plain || socket.available() == 0)) return NextRequest::InGate;
        if (!plain) return NextRequest::Here;
        // What the session read of it, and what the socket holds after that, up to what the
        // gate would look at.
        Poco::Buffer<char> held(0);
        session.drainBuffer(held);
        std::string bytes(held.begin(), held.size());
        if (bytes.size() < kGatheredRequestBytes) {
            std::string more(kGatheredRequestBytes - bytes.size(), '\0');
            const ssize_t n =
                ::recv(socket.impl()->sockfd(), &more[0], more.size(), MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) bytes.append(more, 0, static_cast<std::size_t>(n));
        }
        RequestProgress progress(gatherLimits());
        if (progress.read(bytes.data(), bytes.size()) != RequestProgress::Stage::Ready)
            return NextRequest::None;
        if (progress.headTooLong()) return NextRequest::TooLong;
        if (!putBack(socket, std::string(held.begin(), held.size()))) return NextRequest::None;
        lineTooLong = progress.lineTooLong();
        return NextRequest::Here;
    } catch (const Poco::Exception&) {
        // The client is gone.
        return NextRequest::None;
    }
}

}  // namespace

std::string refusalAnswer(int status)
{
    Poco::Net::HTTPResponse head(static_cast<R::HTTPStatus>(status));
    head.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    head.setDate(Poco::Timestamp());
    head.setKeepAlive(false);
    head.setContentType("text/html");
    const std::string title = std::to_string(status) + " " + head.getReason();
    const std::string page = "<html><head><title>" + title + "</title></head><body><h1>" +
                             head.getReason() + "</h1></body></html>";
    head.setContentLength(static_cast<std::streamsize>(page.size()));
    std::ostringstream out;
    head.write(out);
    return out.str() + page;
}

void lookAtRequest(const char* data, std::size_t size, GateLook& look)
{
    if (!look.memo) look.memo = std::make_shared<RequestProgress>(gatherLimits());
    RequestProgress& progress = *std::static_pointer_cast<RequestProgress>(look.memo);
    switch (progress.read(data, size)) {
    case RequestProgress::Stage::Ready:
        look.ready = !progress.headTooLong();
        look.refused = progress.headTooLong();
        return;
    case RequestProgress::Stage::Body:
        look.bodyFrom = progress.headBytes();
        look.interim = progress.expectsContinue();
        break;
    case RequestProgress::Stage::Head:
        break;
    }
    look.needed = progress.needed();
}

void noteHeadSeen(Poco::Net::StreamSocket& socket, const char* data, std::size_t size)
{
    // requestLineTooLong looks at the first kMaxRequestLine + 2 bytes at most; these give the
    // same verdict when they end the head or show the line too long, or are at least as many.
    const HeadProgress progress = headProgress(data, size, kMaxRequestLine);
    std::optional<bool> lineTooLong;
    if (progress != HeadProgress::Partial || size >= kMaxRequestLine + 2)
        lineTooLong = progress == HeadProgress::LineTooLong;
    noteRequestArrived(socket, lineTooLong);
}

WebConnection::WebConnection(const Poco::Net::StreamSocket& socket, const WebConnectionSetup& setup)
    : Poco::Net::TCPServerConnection(socket), _setup(setup)
{
}

WebConnection::~WebConnection() = default;

void WebConnection::resume(std::shared_ptr<void> tie) { _tie = std::move(tie); }

AfterRun WebConnection::afterRun(std::shared_ptr<void>& tie, GateDrainRest& rest)
{
    if (_after != AfterRun::Close) {
        tie = std::move(_tie);
        rest = std::move(_rest);
    }
    return _after;
}

void WebConnection::run()
{
    Poco::Net::StreamSocket& sock = socket();
    Poco::Net::SocketAddress peer;
    int fd = -1;
    int localPort = -1;
    try {
        // The socket's lifetime is kept by POCO's own reference counts (see UnseenReads).
        UnseenReads unseen;
        peer = sock.peerAddress();
        if (isLocalHostAddress(peer.host())) localPort = peer.port();
        fd = sock.impl()->sockfd();
    } catch (const Poco::Exception&) {
        // The client left before its connection was served.
        const RelayPortRelease release(localPort);
        return;
    }
    HeadWatch& watch = *_setup.headWatch;
    // The session gives the socket the parameters' time-out as its receive time-out.
    PacedSession session(sock, _setup.params, watch);
    // After the session, which closes the socket when it goes: released first. A client kept
    // after an earlier request has the mark that request's connection made.
    std::shared_ptr<void> release = std::move(_tie);
    if (!release) release = std::make_shared<RelayPortRelease>(localPort);
    const std::string server = _setup.params->getSoftwareVersion();
    // The client's address as text, made only for a log line.
    const auto client = [&peer] { return peer.host().toString(); };
    // Once an answer has gone while the client may still be sending (`rest` of a body that was
    // not all read): the connection is left to the gate, which drops what the client sends
    // until `rest` has come (the bytes the session read past the answer counted first), and
    // closes it then. With nothing more to come it is closed here.
    const std::function<void(BodyRest)> drainAfterAnswer = [&](BodyRest rest) {
        Poco::Buffer<char> held(0);
        session.drainBuffer(held);
        if (rest.take(held.begin(), held.size())) {
            closeWithoutWaiting(sock, fd);
            return;
        }
        // Through TLS the bytes that come are records, not the body's own.
        if (!_setup.plain) rest = BodyRest();
        // The session lets the socket go without closing it; the mark goes with it.
        (void)session.detachSocket();
        _tie = std::move(release);
        _rest = [rest](const char* data, std::size_t size) mutable {
            return rest.take(data, size);
        };
        _after = AfterRun::Drain;
    };
    // Answers `status` (refusalAnswer) and drains the connection of `rest`.
    const auto answerAndDrain = [&](int status, BodyRest rest) {
        try {
            sendStatus(session, sock, status);
        } catch (const Poco::Exception&) {
            return;  // the client is gone; the connection ends
        }
        drainAfterAnswer(std::move(rest));
    };
    const auto refuse = [&](int status, const std::string& why, BodyRest rest) {
        webLog().information("Request from " + client() + " refused with " +
                             std::to_string(status) + ": " + why);
        answerAndDrain(status, std::move(rest));
    };
    for (bool first = true;; first = false) {
        std::optional<bool> lineTooLong;
        session.nextRequest();
        if (first) {
            lineTooLong = takeRequestLineVerdict(sock);
        } else {
            // After an answer that kept the connection.
            switch (nextRequest(session, sock, _setup.plain, lineTooLong)) {
            case NextRequest::InGate:
                // The session lets the socket go without closing it; the mark goes with it.
                (void)session.detachSocket();
                _tie = std::move(release);
                _after = AfterRun::Keep;
                return;
            case NextRequest::None:
                // Read what the client sent, so that the close does not reset the connection
                // under the answer.
                closeWithoutWaiting(sock, fd);
                return;
            case NextRequest::TooLong:
                answerAndDrain(R::HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, BodyRest());
                return;
            case NextRequest::Here:
                break;
            }
        }
        if (_setup.plain && (lineTooLong ? *lineTooLong : requestLineTooLong(fd))) {
            refuse(R::HTTP_REQUEST_URI_TOO_LONG, "request line too long", BodyRest());
            return;
        }
        const std::uint64_t ticket = watch.begin(fd);
        if (!session.hasMoreRequests()) {
            watch.end(ticket);
            return;
        }
        // Declared before the answer, so that it drains only once the answer has gone.
        DrainAfterAnswer afterAnswer{drainAfterAnswer, std::nullopt};
        // Declared before the request, whose stream may read from it.
        NoBody noBody;
        Poco::Net::HTTPServerResponseImpl response(session);
        std::unique_ptr<Poco::Net::HTTPServerRequestImpl> request;
        try {
            request.reset(
                new Poco::Net::HTTPServerRequestImpl(response, session, _setup.params.get()));
        } catch (const Poco::Net::NoMessageException&) {
            watch.end(ticket);
            return;
        } catch (const Poco::Exception& e) {
            // A head that does not parse, one whose "Content-Length" the library cannot read,
            // or the end of input the head watch caused.
            const bool late = watch.end(ticket);
            if (!late && session.networkException()) {
                webLog().debug("Connection from " + client() + " ended: " + e.displayText());
                return;
            }
            refuse(late ? R::HTTP_REQUEST_TIMEOUT : R::HTTP_BAD_REQUEST,
                   late ? std::string("request head not complete in time") : e.displayText(),
                   BodyRest());
            return;
        }
        if (watch.end(ticket)) {
            refuse(R::HTTP_REQUEST_TIMEOUT, "request head not complete in time",
                   bodyRest(*request, 0));
            return;
        }
        // The body's bound and its road matter only to a head that announces a length: the
        // setting and the target are not read for the others.
        const bool announced = request->has("Content-Length");
        const HeadVerdict verdict =
            checkRequestHead(*request, announced ? RequestBody::limit() : 0,
                             announced && streamsBody(request->getMethod(), request->getURI()));
        if (verdict.status != 0) {
            refuse(verdict.status, verdict.reason, bodyRest(*request, 0));
            return;
        }

        const bool relayed = localPort >= 0 && RelayPorts::contains(localPort);
        // Every chunked body is read by the strict chunk reader, whose last chunk gives the
        // body's slot back.
        const bool chunked = request->getChunkedTransferEncoding();
        if (chunked) ChunkedBody::install(*request, [&session] { session.finish(); });
        // A request that announces neither a length nor chunks has no body: nothing reads on
        // to the client's close.
        if (!chunked && !request->hasContentLength()) request->stream().rdbuf(&noBody);
        // A body still arriving holds this worker only while it keeps its pace, and a sender
        // only so many of them at once: one more, or a large one of an anonymous client on a
        // road that would read it, is refused before any of it is read.
        if (bodyStillArriving(*request, session.held(), sock)) {
            const BodySlot slot = bodySlot(bodySender(*request, peer.host(), relayed));
            const std::uint64_t body = watch.beginBody(fd, slot);
            if (body == 0) {
                const bool large = slot.kind == BodyClass::Refused;
                const int status = large ? R::HTTP_REQUEST_ENTITY_TOO_LARGE
                                         : R::HTTP_SERVICE_UNAVAILABLE;
                // At debug level: a refused client mostly tries again at once.
                if (webLog().debug())
                    webLog().debug(
                        "Request from " + client() + " refused with " + std::to_string(status) +
                        ": " + (large ? "a large body from " : "too many bodies arriving from ") +
                        slot.shown);
                answerAndDrain(status, bodyRest(*request, 0));
                return;
            }
            session.pace(body, chunked ? -1 : request->getContentLength64());
        }

        if (relayed && webLog().trace()) {
            const std::string& target = request->getURI();
            webLog().trace("Relayed request [" + request->getMethod() + "] [" +
                           target.substr(0, target.find('?')) + "]");
        }
        response.set(R::DATE, httpDateNow());
        response.setVersion(request->getVersion());
        const bool keep = request->getKeepAlive() && session.canKeepAlive() &&
                          (_setup.params->getKeepAlive() ||
                           keepsConnection(request->getMethod(), request->getURI()));
        response.setKeepAlive(keep);
        if (!server.empty()) response.set("Server", server);
        try {
            std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(
                _setup.factory->createRequestHandler(*request));
            if (!handler) {
                answerAndDrain(R::HTTP_NOT_IMPLEMENTED, bodyRest(*request, session.taken()));
                return;
            }
            // A client waiting for leave to send a body still arriving is given it when the
            // handler first reads the body, so that an answer given before reaches it first.
            session.watchAnswer(&response, request->getExpectContinue());
            handler->handleRequest(*request, response);
            session.setKeepAlive(keep && response.getKeepAlive());
            if (session.finish()) {
                webLog().information("Request body from " + client() +
                                     " cut: it arrived too slowly");
                return;
            }
            // Answered before all of its body was read: the client may still be sending it.
            BodyRest rest = bodyRest(*request, session.taken());
            if (!rest.endsWithin(session.held())) {
                afterAnswer.rest = std::move(rest);
                return;
            }
        } catch (const Poco::Exception& e) {
            if (!response.sent()) {
                try {
                    sendStatus(session, sock, R::HTTP_INTERNAL_SERVER_ERROR);
                } catch (...) {
                }
            }
            if (session.networkException()) {
                webLog().debug("Connection from " + client() + " ended: " + e.displayText());
                return;
            }
            throw;
        }
        if (!session.getKeepAlive()) return;
    }
}

WebConnectionFactory::WebConnectionFactory(const WebConnectionSetup& setup) : _setup(setup) {}

Poco::Net::TCPServerConnection* WebConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket)
{
    return new WebConnection(socket, _setup);
}

}  // namespace Core
}  // namespace Orvane

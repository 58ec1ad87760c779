#pragma once
// WebConnection: one client connection of the web server, from its request head to its close.
#include "ConnectionGate.h"
#include "ConnectionServer.h"
#include "HeadWatch.h"

#include "orvane/runner/ErrorHandler.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <cstddef>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

/// What every connection of one server shares.
struct WebConnectionSetup {
    Poco::Net::HTTPServerParams::Ptr params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory;
    /// Closes the reading side of connections whose request head is late or whose body falls
    /// behind its pace, and bounds the bodies being read.
    std::shared_ptr<HeadWatch> headWatch;
    /// True when the connections carry plain HTTP: their bytes can be looked at before they
    /// are read (not through TLS).
    bool plain = false;
};

/// The whole answer the server refuses a connection with, in one piece: the status line,
/// "Date", "Connection: close", "Content-Type: text/html", a "Content-Length" and the short
/// page it counts.
std::string refusalAnswer(int status);

/// What the gate in front of the worker threads waits for on a plain connection
/// (GateRules::look, with RequestProgress): its whole request head, as the request reader takes
/// it, and the body it announces when that is at most kGatheredBodyBytes; or a request line
/// longer than kMaxRequestLine (answered 414 then). A body is awaited from the head's end, and
/// one announced with "Expect: 100-continue" is given leave to come. A head longer than
/// kGatheredHeadBytes is refused (GateLook::refused: the gate answers it 431, unread, and drains
/// the connection).
void lookAtRequest(const char* data, std::size_t size, GateLook& look);

/// What the gate notes on a plain connection it found ready, from `data`, the first `size`
/// bytes it sent (noteRequestArrived): they are there, so the wait for the first request ends
/// at once, and the verdict on the request line's length, when they settle it, is not sought
/// again for that request.
void noteHeadSeen(Poco::Net::StreamSocket& socket, const char* data, std::size_t size);

/// Serves the requests of one connection the way the HTTP server of the library does (one
/// request while keep-alive is off, except that a peer's post keeps its connection open for
/// the next, keepsConnection), and besides:
/// - a connection kept after its request waits for its next in the gate, not on this worker
///   (KeptConnection): the worker leaves it there once nothing of the next request has
///   arrived with the last. Some of it arrived with it (the client sent it before the
///   answer): on a plain connection it is served here only when all the gate would wait for
///   is there (lookAtRequest), and answered 431 unread when the gate would refuse its head,
///   else the connection ends after the answer; through TLS, where nothing can be looked at
///   before it is read, it is read here;
/// - the request head must be complete within the head watch's time, else the connection
///   is answered 408 (and drained, below); each read of the head or the body waits at most the
///   parameters' time-out for the next bytes, else the connection is closed;
/// - on a plain connection a request line longer than kMaxRequestLine is answered 414 before
///   anything is read (for the first request, as noteHeadSeen found it when it could tell), and
///   a head longer than kGatheredHeadBytes 431 (by the gate, for the first request);
/// - a head that cannot be read (a malformed "Content-Length" among them) or that fails
///   checkRequestHead is answered with its status (400, 413, 501) before any body is read;
///   every such refusal is refusalAnswer, sent whole;
/// - a body that has not all arrived with its head takes a slot of its sender from its head
///   (bodySlot: this computer's own connections are not bounded; the owner, each user, each
///   peer with a verified connection and each Basic credential have slots of their own; an
///   anonymous client has its address group's, every visitor of the relay tunnel together)
///   and gives it back at its last byte or the request's end, or at the first read after an
///   answer its handler gave before reading all of it. It is paced by the head watch only
///   while the request waits in a read of it (HeadWatch::bodyWaits): one that falls behind the
///   least rate is cut and its connection closed. One more than the bounds let its sender have
///   at once is answered 503, and a large one of an anonymous client on a road that would read
///   it unasked 413, before any of it is read. A client that asked for leave to send such a
///   body ("Expect: 100-continue") is given it when the handler first reads the body, and not
///   at all when the request is answered first;
/// - a connection answered while its client may still be sending (a refusal above, or an
///   answer given before all of the announced body was read) is drained: left to the gate
///   (KeptConnection, ConnectionGate::drain) with its sending side shut, which drops what the
///   client sends until the announced body has come (its length, or its last chunk; through
///   TLS, or for a body nothing tells the end of, until the client closes or is quiet), so
///   that the close does not reset the connection under the answer before the client has read
///   it; this costs no worker;
/// - every chunked body is read by the strict chunk reader (ChunkedBody), whose last chunk
///   ends the body's pace;
/// - a client that goes away ends the connection quietly; any other exception is logged once
///   by the process's error handler and ends this connection only (the worker runs inside a
///   Misc::ConnectionScope).
class WebConnection : public Poco::Net::TCPServerConnection, public KeptConnection {
public:
    WebConnection(const Poco::Net::StreamSocket& socket, const WebConnectionSetup& setup);
    ~WebConnection() override;

    void run() override;
    /// The mark a relayed client keeps in RelayPorts while it is kept.
    void resume(std::shared_ptr<void> tie) override;
    AfterRun afterRun(std::shared_ptr<void>& tie, GateDrainRest& rest) override;

private:
    /// Made and destroyed on the serving thread (ConnectionServer creates the connection
    /// there), so it spans every report an exception of run() gives the error handler.
    Misc::ConnectionScope _scope;
    WebConnectionSetup _setup;
    /// What run() was given (resume) and, once it left the client to the gate, gives back.
    std::shared_ptr<void> _tie;
    /// What becomes of the client after run(), and what a drain tells of its bytes.
    AfterRun _after = AfterRun::Close;
    GateDrainRest _rest;
};

/// Creates a WebConnection for every connection the server accepts.
class WebConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit WebConnectionFactory(const WebConnectionSetup& setup);
    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override;

private:
    WebConnectionSetup _setup;
};

}  // namespace Core
}  // namespace Orvane

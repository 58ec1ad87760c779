#pragma once
// RequestBridge: the steps shared by every handler that turns a web request into a message
// (commands, audio, uploads, WebDAV's application road).
#include "CommandPath.h"

#include "orvane/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <string>

namespace Orvane {
namespace Core {

/// What buildRequestMessage puts into a request message besides what every bridge puts in.
struct RequestMessageOptions {
    /// setRequestAuthKey may fall back to the URL fields "tu", "ts", "th".
    bool allowURLAuth = false;
    /// "CRED_SCHEME" and "CRED_INFO" from the "Authorization" header.
    bool credentials = false;
    /// "Accept-Encoding" copied when the request has it.
    bool acceptEncoding = true;
    /// The body becomes the raw data. False: the body is left unread for the caller.
    bool readBody = true;
    /// The body is streamed to a private mapped temporary file and not bounded by
    /// RequestBody::limit() (for services that take large uploads).
    bool streamBody = false;
};

/// A new message to `service` with `operation`: the body as raw data (see the options), the
/// request's AuthKey, row "HTTPRequest" with "HTTPRequest" (raw query), "HTTPMethod",
/// "HTTPFullURL" (decoded path), "HTTPClientIP", "HTTPClientPort", "HTTPServerIP",
/// "HTTPServerPort", the optional fields the options ask for, and the Host fields
/// (addHostInfo). Null after answering 413 when the body held in memory is too large, or 400 when
/// the body ended before its "Content-Length" (sendShortBody).
/// Throws what reading the body throws (Poco exceptions).
Data::MessagePtr buildRequestMessage(Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response,
                                     const std::string& service, const std::string& operation,
                                     const RequestMessageOptions& options);

/// The cross-site and DNS-rebinding guard for the requests that the TCP peer makes local
/// (a loopback peer not relayed, or a site-local one: what Util::isLocalRequest trusts):
/// answers 403 and returns true when isCrossSiteRequest refuses the request. Requests from
/// elsewhere and relayed ones pass (they are not trusted for their peer). `path`, when given,
/// is the request target's decoded path, which the guard then does not read again.
bool refuseCrossSite(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                     const std::string* path = nullptr);

/// The "p2pmessage" to "CoreNetworkService" of a "/p2p" request: the body (read by
/// P2PPostBody), the AuthKey (no URL fields), the fields of every bridge but
/// "Accept-Encoding", and "frompeer", "messagetype" and "token" from the request's cookies
/// (empty when missing). Null after answering 413 (a body above its type's bound) or 400 (a
/// body short of its declared length).
Data::MessagePtr buildP2PMessage(Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response);

/// Answers 413 with a small page, and the connection ends after it: what the client still
/// sends of the body is dropped by the connection (WebConnection), so that it reads the answer
/// instead of a reset.
void sendTooLarge(Poco::Net::HTTPServerResponse& response);

/// Answers 400 with a small page and closes the connection: the client ended its body before
/// its "Content-Length" had arrived, and nothing of it is taken.
void sendShortBody(Poco::Net::HTTPServerResponse& response);

}  // namespace Core
}  // namespace Orvane

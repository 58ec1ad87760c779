#pragma once
// CoreHTTPHandlers: the error pages, the request identity, the request-to-message
// bridges and the reply writer of the web server. Each group below is headed by the file that
// defines it; the roads that call them are listed in Routes.h.
#include "LoginCredentials.h"

#include "orvane/dispatch/SyncProxyToken.h"
#include "orvane/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <string>

namespace Orvane {
namespace Core {

/// The answers shared by every request handler.
class CoreHTTPHandlers {
public:
    // -- CoreHTTPHandlers.cpp: the error pages --
    /// The 403 page ("Web Access Forbidden").
    static void get403(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);
    /// The 404 page with `message` (escaped) or "PAGE NOT FOUND" when it is
    /// empty.
    static void get404(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, const std::string& message);
    /// The 500 page.
    static void get500(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);

    // -- WebDAVFront.cpp: the WebDAV entry --
    /// The WebDAV methods on drive paths and application paths (WebDAVFront.cpp).
    static void getWebDAV(Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response);
    /// Downloads of drive paths ("/Drive...") for the owner (WebDAVFront.cpp).
    static void getWebDAVFileRequest(Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response);

    // -- CoreHTTPHandlers.cpp: the login cookies --
    /// A new seed and its login-cookie hash for `user`; false, nothing made, when
    /// no profile is logged in or the hash cannot be made.
    static bool getCookie(const std::string& prefix, const std::string& user, std::string& seed,
                          std::string& hash);

    // -- RequestBridge.cpp: requests that become messages --
    /// Builds, without posting it, the message of an "/app/<service>/<operation>" request, or
    /// of a "/getaudio/" request (service "getaudio", operation "song.mp3", URL fields
    /// "tu", "ts", "th" accepted): the body as raw data (streamed to a mapped temporary file
    /// for "/app/sync/..." paths), the AuthKey, and row "HTTPRequest" with the query, method,
    /// path, client and server addresses, "Accept-Encoding", the decoded "Authorization"
    /// ("CRED_SCHEME", "CRED_INFO") and the Host fields. Applies no exposure rule and no
    /// cross-site guard: the caller does (appExposure, refuseCrossSite). Null when it has
    /// answered already: 404 for a path without a command, 413 for a body above
    /// RequestBody::limit().
    static Data::MessagePtr processRequest(Poco::Net::HTTPServerRequest& request,
                                           Poco::Net::HTTPServerResponse& response);
    /// "/core/<operation>" and "/download" (operation "downloadfile", URL fields accepted):
    /// the command of the local command service, posted to "UserManager" through the sync
    /// proxy; the answer is its reply. 403 for a cross-site request trusted for its peer, 404
    /// for no operation or an upper-case one (nothing posted), 413 for a body too large.
    static void getCore(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response);
    /// "/app/<service>/<operation>": the command of the named service, posted through the
    /// sync proxy when appExposure allows it; the answer is its reply. 403 as getCore; 404 for
    /// what the web may not reach; the result envelope (operation, 0) at once for a listed
    /// service that is not running; 413 for a body too large outside "/app/sync/".
    static void getApp(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);
    /// "/p2p" and "/p2pfts": the peer's message as "p2pmessage" to "CoreNetworkService",
    /// queued with enqueueP2PMessage; answered at once with 200 "text/xml" (result envelope
    /// "p2p", 1, the local command service's start time), or 413 for a body too large, 400 for
    /// one cut short, or 503 as soon as a block of the body finds no room in the receive
    /// queue's bound (P2PRoom: taken as the bytes arrive, counted for the post's sender).
    static void getP2P(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);

    // -- UploadHandler.cpp --
    /// "/upload" and "/app/zuzevorizo/upload": asks the service named by "appname" (default
    /// "zuzevorizo") with "START_UPLOAD" whether and where the file parts go, stores them,
    /// answers 200 "text/html" with the outcome, posts "FINISH_UPLOAD" and expands a stored
    /// zip archive unless "expandzip" says otherwise. 403 cross-site, 404 for a service that
    /// takes no uploads, 400 for a bad "Offset" or form, 503 when the server stops first.
    static void upload(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);

    // -- AudioHandlers.cpp --
    /// Answers one "/getaudio/" request: the file "filepath" of the query, for the owner or a
    /// member, or for a guest the file-sharing plug-in allows; unchanged (with ranges) for an
    /// MP3 without "bitrate", else encoded (encodeMp3).
    static void getAudio(Poco::Net::HTTPServerRequest& request,
                         Poco::Net::HTTPServerResponse& response);
    /// Posts `message` (a song request to the music service) and answers what its reply asks:
    /// 503 when none comes in five waits, 404 when it refuses, the file "SEND_FILE" as it is,
    /// or "SONGPATH" encoded at "BITRATE" (56 when absent).
    static void getEncodedSong(Data::MessagePtr& message, Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response);

    // -- DynHandlers.cpp: plug-in files, scripts and add-ons --
    /// Answers "/dyn/" + path: a file of a loaded plug-in below the program's "plugins"
    /// folder, for callers with the plug-in's role; a name holding ".php" runs as a CGI/1.1
    /// script (killed at its deadline) and its output is the answer.
    static void getDyn(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);
    /// Answers "/logindyn?key=": the owner's login cookies and result 1 for a script key
    /// from 127.0.0.1 (not relayed), else result 0.
    static void getDynLogin(Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response);
    /// Answers "/appex/" + add-on + path for the owner with what the add-on answers to the
    /// path; 502 when the add-on cannot be reached.
    static void getAppEx(Poco::Net::HTTPServerRequest& request,
                         Poco::Net::HTTPServerResponse& response);
};

// -- CoreHTTPHandlers.cpp --
/// get404 with an empty message.
void sendNotFound(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

// -- SyncReplyWriter.cpp: the reply writer (its reader of reply rows is WebReply.h) --
/// Waits for the reply messages of `token` and writes the HTTP answer from them: the first
/// one's row "HTTPResponse" gives the status and headers (or a challenge, a file, a
/// redirect), every one's raw data the body, until the final one. Gives the request up
/// (cancelSyncRequest) when no reply comes in time or the client has gone. Throws what
/// reading the reply throws. `path`, when given, is the request target's decoded path (for
/// the waits and the log lines), else it is read from the request.
void writeSyncReply(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response, const std::string* path = nullptr);
/// writeSyncReply, logging every exception it throws; when nothing had been sent yet the
/// answer is the 500 page. Never throws.
void handleSyncReply(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response, const std::string* path = nullptr);

// -- CoreHTTPHandlers.cpp: request identity --
/// Adds the three login cookies for `user` to the response, or the three
/// cleared cookies; false, nothing added, when setting is asked and no profile
/// is logged in.
bool setAuthCookies(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                    const std::string& user, bool clear);
/// The role the login cookies (readLoginCookies) prove: 100 owner, 30 guest (user written), 0
/// nobody. When they prove a role, `seed` (if given) receives the seed cookie's value.
int checkCookieAuth(const Poco::Net::HTTPServerRequest& request, std::string& user,
                    std::string* seed = nullptr);
/// The role the URL fields "tu", "ts", "th" (readLinkCredentials) prove: 100, 30 (user
/// written) or 0.
int checkURLAuth(const Poco::Net::HTTPServerRequest& request, std::string& user);
/// True when the header "orvane-relay" is "1,0" or "1,1".
bool isRelayedRequest(const Poco::Net::HTTPServerRequest& request);
/// The client under which the request's refused password checks count
/// (`Util::attemptsClientKey`): "relay" where the AuthKey's location would be 50, else the
/// peer's address.
std::string attemptsClientKey(const Poco::Net::HTTPServerRequest& request);
/// Sets the request's AuthKey (source 70, role, location, guest name) on the
/// message; returns the role the login cookies proved (checkCookieAuth; 0 when they proved
/// nothing, whatever the URL fields proved). When the cookies proved a role, `loginSeed` (if
/// given) receives their seed: the cookies are read once for both.
int setRequestAuthKey(Data::MessagePtr& message, const Poco::Net::HTTPServerRequest& request,
                      bool allowURLAuth, std::string* loginSeed = nullptr);

// -- RequestBridge.cpp --
/// Adds "HTTPHostIP", "HTTPHostPort" and "HTTPHostName" of the request's "Host" header
/// (resolved; default port 443 when the server is reached through HTTPS, else 80) to row
/// "HTTPRequest". An address and "localhost" resolve here; another name through the installed
/// HostLookup, which waits for its look-up only a short while. False, with none of them added,
/// when the header does not resolve (a name left unresolved in that while neither); true also
/// for a request without the header (nothing added).
bool addHostInfo(Poco::Net::HTTPServerRequest& request, Data::MessagePtr& message);

}  // namespace Core
}  // namespace Orvane

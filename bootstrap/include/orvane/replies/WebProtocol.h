#pragma once
// WebProtocol: the rows that the web server and the services exchange, and every field in
// them. The web server turns each request it hands to a service into a message with row
// "HTTPRequest"; the service answers with a message whose row "HTTPResponse" tells the web
// server what to send. Services write replies with the builders of MessageUtil; the web server
// reads them with one reader (core/web/WebReply.h).
//
// Each field: its text, who writes it -> who reads it, its type. "web" is the web server,
// "service" the service the request is for. Texts are header values unless said otherwise.

namespace Orvane {
namespace Util {
namespace WebProtocol {

/// The request row: web -> service.
constexpr const char kRequestRow[] = "HTTPRequest";
/// The reply row: service -> web.
constexpr const char kResponseRow[] = "HTTPResponse";

// ---- Row "HTTPRequest" ---------------------------------------------------------------------

/// web -> service, string: the request's raw query (without "?").
constexpr const char kQuery[] = "HTTPRequest";
/// web -> service, string: the request method ("GET", "PROPFIND", ...).
constexpr const char kMethod[] = "HTTPMethod";
/// web -> service, string: the request's decoded path.
constexpr const char kFullURL[] = "HTTPFullURL";
/// web -> service, string: the TCP peer's address.
constexpr const char kClientIP[] = "HTTPClientIP";
/// web -> service, uint32: the TCP peer's port.
constexpr const char kClientPort[] = "HTTPClientPort";
/// web -> service, string: the local address the request came in on.
constexpr const char kServerIP[] = "HTTPServerIP";
/// web -> service, uint32: the local port the request came in on.
constexpr const char kServerPort[] = "HTTPServerPort";
/// web -> service, string: the resolved address of the "Host" header.
constexpr const char kHostIP[] = "HTTPHostIP";
/// web -> service, uint32: the port of the "Host" header (443 or 80 when it names none).
constexpr const char kHostPort[] = "HTTPHostPort";
/// web -> service, string: the name of the "Host" header.
constexpr const char kHostName[] = "HTTPHostName";
/// web -> service, string: the scheme of the "Authorization" header ("Basic").
constexpr const char kCredScheme[] = "CRED_SCHEME";
/// web -> service, string: the decoded credentials of the "Authorization" header.
constexpr const char kCredInfo[] = "CRED_INFO";
/// web -> service, string: the login session whose cookies proved the caller, as a digest of
/// its seed (absent when no login cookies proved anything). Sessions of one user tell apart by
/// it.
constexpr const char kLoginSession[] = "LOGIN_SESSION";
/// web -> service, string: the request's "Accept-Encoding" header.
constexpr const char kAcceptEncoding[] = "Accept-Encoding";
/// web -> "CoreNetworkService", string: the peer-message cookie "frompeer" ("" when none).
constexpr const char kFromPeer[] = "frompeer";
/// web -> "CoreNetworkService", string: the peer-message cookie "messagetype".
constexpr const char kMessageType[] = "messagetype";
/// web -> "CoreNetworkService", string: the peer-message cookie "token".
constexpr const char kPeerToken[] = "token";
/// web -> service, int 1: the request is a WebDAV method on the service's application path.
constexpr const char kWebDAVOperation[] = "WEBDAV_OPERATION";
/// Both rows, string. Request (web -> service): the decoded path of the WebDAV "Destination"
/// header. Reply (service -> web): the local path that destination stands for.
constexpr const char kDestination[] = "DESTINATION";
/// web -> service, string: the local path of the file an upload or WebDAV PUT stored
/// ("FINISH_UPLOAD").
constexpr const char kUploadFilePath[] = "UPLOADFILEPATH";
/// web -> service, int64: the size of that file.
constexpr const char kUploadFileSize[] = "UPLOADFILESIZE";
/// Both rows, string: the share a WebDAV decision names (reply), handed back with
/// "FINISH_UPLOAD" (request).
constexpr const char kShareName[] = "SHARENAME";
/// web -> service, string: the file a guest asks for ("GETFILE"), or the file that was sent
/// ("SEND_FILE_COMPLETE").
constexpr const char kFilePath[] = "FILEPATH";

// ---- Row "HTTPResponse" --------------------------------------------------------------------

/// service -> web, int32: the HTTP status of the answer.
constexpr const char kStatus[] = "Status";
/// service -> web, string: the answer's "Content-Type".
constexpr const char kContentType[] = "Content-Type";
/// service -> web, uint32: the answer's "Content-Length" (else the first reply's raw data
/// length).
constexpr const char kContentLength[] = "Content-Length";
/// service -> web, string: the answer's "Content-Disposition".
constexpr const char kContentDisposition[] = "Content-Disposition";
/// service -> web, string: the answer's "Content-Encoding".
constexpr const char kContentEncoding[] = "Content-Encoding";
/// service -> web, string: the answer's "Cache-Control" (else "no-cache" headers).
constexpr const char kCacheControl[] = "Cache-Control";
/// service -> web, any type: present, the answer is chunked and every later reply's raw data
/// is one more piece of the body.
constexpr const char kTransferEncoding[] = "TransferEncoding";
/// service -> web, string: the target of a 302 answer.
constexpr const char kLocation[] = "LOCATION";
/// service -> web, string: the answer is the Basic challenge (401) for this realm.
constexpr const char kRealm[] = "AUTHENTICATION_REALM";
/// service -> web, string: the answer is this local file (ranges honoured), with
/// "Content-Type" and "Content-Disposition" (both required, either may be empty).
constexpr const char kSendFile[] = "SEND_FILE";
/// service -> web, string: the service told "SEND_FILE_COMPLETE" once that file was sent.
constexpr const char kSendFileCompleteService[] = "SEND_FILE_COMPLETE_SERVICE";
/// service -> web, string: "SET" or "CLEAR" the login cookies; any other text is ignored.
constexpr const char kAuthCookie[] = "AUTH_COOKIE";
/// The values of "AUTH_COOKIE".
constexpr const char kAuthCookieSet[] = "SET";
constexpr const char kAuthCookieClear[] = "CLEAR";
/// service -> web, string: the proof that the service may set login cookies (the session
/// security token, or the guest cookie token for a named guest).
constexpr const char kAuthCookieToken[] = "AUTH_COOKIE_TOKEN";
/// service -> web, string: the user the cookies are set for (absent: the owner).
constexpr const char kAuthCookieTokenUser[] = "AUTH_COOKIE_TOKEN_USER";
/// service -> web, int: 0 (or absent) refuses the upload, WebDAV request, guest file or
/// song; an upload needs 1, the others any other value.
constexpr const char kAllow[] = "ALLOW";
/// service -> web, int: 1 lets the WebDAV request write.
constexpr const char kAllowWrite[] = "ALLOW_WRITE";
/// service -> web, string: the local folder an upload goes to, or the local path a WebDAV
/// request works on. Not a header value.
constexpr const char kDirName[] = "DIRNAME";
/// service -> web, string: the URL path that a WebDAV request's local path stands for (the
/// base of the hrefs it answers). Not a header value.
constexpr const char kBase[] = "BASE";
/// service -> web, int: 1 answers an upload with the stored file's path.
constexpr const char kSendPath[] = "SENDPATH";
/// service -> web, string: the uploader whose parts an upload keeps apart: each part waits
/// under a hidden temporary name of that uploader until its last byte, an "Offset" continues
/// only that uploader's unfinished part, and no file is replaced. Not a header value.
constexpr const char kUploadOwner[] = "UPLOADOWNER";
/// The name prefix of the hidden files in which the web server keeps an uploader's
/// unfinished parts (UPLOADOWNER), in the folder the part goes to; the service counts them
/// against the room it grants and removes those left too long.
constexpr const char kKeptPartPrefix[] = ".orvane-part-";
/// service -> web, 64-bit int: the bytes an upload's kept parts may add to the folders
/// together; a kept part that is there already counts only what it grows by, as the service
/// counted it when it measured the room.
constexpr const char kUploadRoom[] = "UPLOADROOM";
/// service -> web, string: the answer of an upload stopped by "UPLOADROOM". Not a header value.
constexpr const char kUploadRoomRefusal[] = "UPLOADROOMREFUSAL";
/// service -> web, string: the local song the web server encodes. Not a header value.
constexpr const char kSongPath[] = "SONGPATH";
/// service -> web, int: the bit rate (kbit/s) the song is encoded at (56 when absent).
constexpr const char kBitRate[] = "BITRATE";

}  // namespace WebProtocol
}  // namespace Util
}  // namespace Orvane

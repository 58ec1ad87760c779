#pragma once
// WebDAVSupport: what the WebDAV method objects share: their logger, their plain answers,
// the bounded reading of XML bodies and the date forms.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace Poco {
class Logger;
}

namespace Orvane {
namespace Core {

/// The largest PROPFIND, PROPPATCH or LOCK body read (1 MiB); a larger one is answered 413.
extern const std::size_t WEBDAV_MAX_XML_BODY;

/// The logger "WebDAV".
Poco::Logger& webDAVLogger();

/// Logs `text` on "WebDAV" at trace level.
void webDAVTrace(const std::string& text);

/// Sends an answer without a body: the status, and Content-Length 0 when `withLength`.
void sendWebDAVStatus(Poco::Net::HTTPServerResponse& response,
                      Poco::Net::HTTPResponse::HTTPStatus status, bool withLength = true);

/// Runs `work`, which sends the answer. A Poco exception or any other it throws is logged
/// on "WebDAV" at trace level ("Exception `where` for `path` ..." or "Unknown Exception `where`
/// for `path`") and, when nothing was sent yet, answered: 507 for a Poco exception whose code
/// says the disk had no room (isNoRoomError), else 403.
void runWebDAVOrRefuse(const std::string& where, const std::string& path,
                       Poco::Net::HTTPServerResponse& response, const std::function<void()>& work);

/// True for the error numbers of a write that found no room: a full disk, a quota, a size
/// limit.
bool isNoRoomError(int code);

/// Copies `in`, to its end, into the file `path` (created, or emptied) a block of 245,760
/// bytes at a time, each block in one write. Returns the number of bytes read from `in`.
/// Throws a Poco::FileException whose code is the error number when the file cannot be
/// opened, a block cannot be written or the file cannot be closed, so that a full disk is
/// told apart (isNoRoomError).
Poco::Int64 writeWebDAVFile(std::istream& in, const std::string& path);

/// True when the request announces a body ("Content-Length" or chunked transfer). A request
/// with neither has none (RFC 7230, 3.3.3); its stream would wait for the connection to
/// close.
bool hasWebDAVBody(const Poco::Net::HTTPServerRequest& request);

/// Reads the request body into `body` in steps of 8192 bytes while the stream is good.
/// False, with `body` holding at most `limit` + 1 bytes, when the body is longer than
/// `limit` (a "Content-Length" above it is refused before anything is read). A request
/// without a body gives "".
bool readWebDAVBody(Poco::Net::HTTPServerRequest& request, std::string& body,
                    std::size_t limit = WEBDAV_MAX_XML_BODY);

/// Reads the XML body of a method that reads one (PROPFIND, PROPPATCH, LOCK) as
/// readWebDAVBody does. False, with the answer sent, for a body longer than
/// WEBDAV_MAX_XML_BODY (413) and for one that the XML reader must not be given
/// (isReadableWebDAVXml: 400); nothing has been parsed then.
bool readWebDAVXmlBody(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, std::string& body);

/// The time in UTC, HTTP date form ("Fri, 30 Sep 2011 14:29:19 GMT").
std::string webDAVHTTPDate(const Poco::Timestamp& time);

/// The time as local time, HTTP date form with the numeric zone ("Fri, 30 Sep 2011
/// 16:29:19 +0200"; "GMT" where local time is UTC).
std::string webDAVLocalHTTPDate(const Poco::Timestamp& time);

/// The time as local time, ISO 8601 with the zone offset ("2011-09-30T16:29:19+02:00").
std::string webDAVLocalISODate(const Poco::Timestamp& time);

/// True when the absolute `path` names the disk root "/" ("/", "//", "/.", "/a/..", ...),
/// read as written: symbolic links are not followed.
bool isWebDAVDiskRoot(const std::string& path);

/// The href of a resource for a multistatus answer: every byte outside letters, digits and
/// "-_.~/:@&=+;" percent-encoded with upper-case hex digits ("?" and "#" included), "/"
/// never.
std::string encodeWebDAVHref(const std::string& href);

}  // namespace Core
}  // namespace Orvane

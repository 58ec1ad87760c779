/*
 * Gives the method objects their common steps: sending bodiless answers, turning exceptions into
 * statuses, reading bounded bodies, storing a stream in a file, and forming dates and hrefs.
 * Failures travel as exceptions that carry the system error number, which is what lets the wrapper
 * tell a full disk from other refusals. The XML reading checks size first and content second, and
 * sends the refusal itself, so its callers just stop on false.
 */
#include "WebDAVSupport.h"

#include "WebDAVXml.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/Exception.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <istream>
#include <vector>

namespace Orvane {
namespace Core {

const std::size_t WEBDAV_MAX_XML_BODY = 1024 * 1024;

Poco::Logger& webDAVLogger() { return Poco::Logger::get("WebDAV"); }

void webDAVTrace(const std::string& text)
{
    Poco::Logger& logger = webDAVLogger();
    if (logger.trace()) logger.trace(text);
}

void sendWebDAVStatus(Poco::Net::HTTPServerResponse& response,
                      Poco::Net::HTTPResponse::HTTPStatus status, bool withLength)
{
    response.setStatusAndReason(status);
    // Must precede send(), which writes the header out.
    if (withLength) response.setContentLength(0);
    response.send();
}

void runWebDAVOrRefuse(const std::string& where, const std::string& path,
                       Poco::Net::HTTPServerResponse& response, const std::function<void()>& work)
{
    typedef Poco::Net::HTTPResponse R;
    try {
        work();
    } catch (const Poco::Exception& e) {
        webDAVTrace("Exception " + where + " for " + path + " " + e.displayText());
        // The work may throw after its answer has gone out; a second answer would corrupt the
        // response, so the failure is then only logged.
        if (!response.sent())
            sendWebDAVStatus(response, isNoRoomError(e.code()) ? R::HTTP_INSUFFICIENT_STORAGE
                                                               : R::HTTP_FORBIDDEN);
    } catch (...) {
        webDAVTrace("Unknown Exception " + where + " for " + path);
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_FORBIDDEN);
    }
}

bool isNoRoomError(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

Poco::Int64 writeWebDAVFile(std::istream& in, const std::string& path)
{
    // Unbuffered: each block goes to the file in one write, and a write that fails leaves its
    // own error number.
    std::ofstream out;
    // Has to come before open: the standard library may ignore the request on a file that is
    // already open.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    // Cleared so that a failure which sets no error number reports 0 and not a leftover from an
    // earlier call.
    errno = 0;
    out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw Poco::CreateFileException(path, errno);
    std::vector<char> buffer(245760);
    Poco::Int64 copied = 0;
    while (in.good()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and sets the fail state, yet its bytes count: 250,000
        // bytes arrive as 245,760 and then 4,240.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        copied += got;
        errno = 0;
        if (!out.write(buffer.data(), got)) throw Poco::WriteFileException(path, errno);
    }
    errno = 0;
    out.close();
    // Some errors surface only on closing, so the copy does not count as done before this check.
    if (!out) throw Poco::WriteFileException(path, errno);
    // A source that breaks off ends the loop just as its normal end does. The caller has to
    // compare the count or the stream state, as PUT does.
    return copied;
}

bool hasWebDAVBody(const Poco::Net::HTTPServerRequest& request)
{
    return request.hasContentLength() || request.getChunkedTransferEncoding();
}

bool readWebDAVBody(Poco::Net::HTTPServerRequest& request, std::string& body, std::size_t limit)
{
    body.clear();
    if (!hasWebDAVBody(request)) return true;
    if (request.hasContentLength() &&
        request.getContentLength64() > static_cast<Poco::Int64>(limit))
        return false;
    std::istream& in = request.stream();
    char buffer[8192];
    while (in.good()) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        body.append(buffer, static_cast<std::size_t>(got));
        // A chunked body announces no length, so the limit is checked again as the bytes arrive.
        if (body.size() > limit) return false;
    }
    return true;
}

bool readWebDAVXmlBody(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, std::string& body)
{
    typedef Poco::Net::HTTPResponse R;
    if (!readWebDAVBody(request, body)) {
        sendWebDAVStatus(response, R::HTTP_REQUEST_ENTITY_TOO_LARGE);
        return false;
    }
    if (!isReadableWebDAVXml(body)) {
        webDAVTrace("Refused an XML body that is nested too deeply or not UTF-8 text");
        sendWebDAVStatus(response, R::HTTP_BAD_REQUEST);
        return false;
    }
    return true;
}

std::string webDAVHTTPDate(const Poco::Timestamp& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::HTTP_FORMAT);
}

namespace {

/// The time in local time with `format` and the local zone's offset at that time (what
/// Poco::LocalDateTime gives, without re-reading the zone for every call).
std::string formatLocal(const Poco::Timestamp& time, const std::string& format)
{
    const std::time_t seconds = time.epochTime();
    struct tm local;
    if (!::localtime_r(&seconds, &local))
        return Poco::DateTimeFormatter::format(Poco::LocalDateTime(time), format);
    // Seconds east of UTC, 7200 for +02:00. Adding it turns 14:29:19 UTC into 16:29:19, and the
    // formatter gets the same offset so that it prints the matching zone.
    const int offset = static_cast<int>(local.tm_gmtoff);
    return Poco::DateTimeFormatter::format(Poco::DateTime(time) + Poco::Timespan(offset, 0), format,
                                           offset);
}

}  // namespace

std::string webDAVLocalHTTPDate(const Poco::Timestamp& time)
{
    return formatLocal(time, Poco::DateTimeFormat::HTTP_FORMAT);
}

std::string webDAVLocalISODate(const Poco::Timestamp& time)
{
    return formatLocal(time, Poco::DateTimeFormat::ISO8601_FORMAT);
}

bool isWebDAVDiskRoot(const std::string& path)
{
    if (path.empty() || path[0] != '/') return false;
    // Counts how deep the path stands below the root: "/a/.." goes to 1 and back to 0, which is
    // the root. A ".." at depth 0 stays there, so "/../a" ends at 1.
    std::size_t depth = 0;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name == "..") {
            if (depth > 0) --depth;
        } else if (!name.empty() && name != ".") {
            ++depth;
        }
        // After the last part this passes the path's size, which ends the loop.
        start = end + 1;
    }
    return depth == 0;
}

std::string encodeWebDAVHref(const std::string& href)
{
    std::string encoded;
    // "?" and "#" are legal in file names but would start a query or fragment in a URL, so "a?b"
    // becomes "a%3Fb".
    Poco::URI::encode(href, "?#", encoded);
    return encoded;
}

}  // namespace Core
}  // namespace Orvane

#include "files/FileSending.h"

#include "ByteRanges.h"
#include "UnseenReads.h"
#include "files/ErrorPages.h"

#include "orvane/context/AccessTests.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/message/AuthKey.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

const char* const BOUNDARY = "24465ORVANE24465";
/// Bytes moved per read and write of a copy.
const std::streamsize BLOCK = 64 * 1024;

Poco::Logger& logger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// Status and headers with an empty body.
void sendHeadersOnly(Poco::Net::HTTPServerResponse& response,
                     Poco::Net::HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    if (status != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED) response.setContentLength(0);
    response.send();
}

std::string contentRange(Poco::Int64 first, Poco::Int64 last, Poco::Int64 size)
{
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(size);
}

std::string withoutLineBreaks(std::string text)
{
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
        text.end());
    return text;
}

/// True unless the query field "nocacheheader" is exactly "true".
bool wantsCachingHeaders(const Poco::Net::HTTPServerRequest& request)
{
    try {
        const std::string query = Poco::URI(request.getURI()).getRawQuery();
        Poco::Net::HTTPRequest form("GET", "/form?" + query);
        Poco::Net::HTMLForm fields(form);
        return fields.get("nocacheheader", "") != "true";
    } catch (const Poco::Exception&) {
        return true;
    }
}

void setContentLength(Poco::Net::HTTPServerResponse& response, Poco::Int64 length)
{
    response.setContentLength64(length);
    logger().trace("Setting Content Length: " + std::to_string(length));
}

/// A multi-range answer can be sent part by part: every part starts inside the file and
/// ends at or after its start.
bool partsReadable(const ByteRanges& ranges, Poco::Int64 size)
{
    if (ranges.firsts.size() != ranges.lasts.size()) return false;
    for (std::size_t i = 0; i < ranges.firsts.size(); ++i) {
        if (ranges.firsts[i] >= size || ranges.lasts[i] < ranges.firsts[i]) return false;
    }
    return true;
}

void postCompletion(const std::string& service, const std::string& path, const std::string& token)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage(service, "SEND_FILE_COMPLETE");
    Data::VariantTable& table = message->getVariantTable();
    table.addRow(Util::WebProtocol::kRequestRow);
    table[Util::WebProtocol::kRequestRow][Util::WebProtocol::kFilePath] = path;
    Util::MessageUtil::addSyncProxy(message, token);
    message->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL));
    Orvane::Dispatcher()->postUrgentMessage(message);
}

/// The socket of a plain-HTTP request, where the kernel can copy a file itself; -1 for TLS
/// or a request of another kind.
int plainSocket(Poco::Net::HTTPServerRequest& request)
{
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return -1;
    Poco::Net::StreamSocket& socket = impl->socket();
    // The socket's implementation is shared with the server's accepting thread, which may
    // drop the last reference to it after this request ends.
    UnseenReads unseen;
    if (socket.secure()) return -1;
    return socket.impl()->sockfd();
}

/// Bytes handed to the socket per send on the plain road.
const std::size_t SEND_PIECE = 1 << 20;
/// Bytes of the file mapped at a time on the plain road.
const Poco::Int64 MAP_WINDOW = Poco::Int64(64) << 20;

/// Sends the file's positions `start` to `end` (exclusive) to `socket` straight from the page
/// cache: each window is mapped and handed to send(2) a piece at a time, one copy into the
/// socket (on loopback, where the kernel copies anyway, this is faster than sendfile(2)). Only
/// the kernel touches the mapping, so a file cut short meanwhile fails the send (EFAULT)
/// instead of raising SIGBUS. Returns the bytes sent, or -1 when the file cannot be mapped.
Poco::Int64 sendMapped(int socket, int file, Poco::Int64 start, Poco::Int64 end)
{
    static const Poco::Int64 page = ::sysconf(_SC_PAGESIZE);
    Poco::Int64 written = 0;
    while (start + written < end) {
        const Poco::Int64 from = start + written;
        const Poco::Int64 base = from - from % page;
        const std::size_t mapped = static_cast<std::size_t>(std::min(end - base, MAP_WINDOW));
        void* view = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, file, static_cast<off_t>(base));
        if (view == MAP_FAILED) return written == 0 ? -1 : written;
        ::madvise(view, mapped, MADV_SEQUENTIAL);
        const char* next = static_cast<const char*>(view) + (from - base);
        const char* const stop = static_cast<const char*>(view) + mapped;
        while (next < stop) {
            const ssize_t sent =
                ::send(socket, next,
                       std::min<std::size_t>(static_cast<std::size_t>(stop - next), SEND_PIECE),
                       MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            next += sent;
            written += sent;
        }
        ::munmap(view, mapped);
        if (next < stop) break;
    }
    return written;
}

/// Copies the file's positions `start` (inclusive) to `end` (exclusive) to the client: on a
/// plain socket from the page cache (after what the stream holds), else through the stream.
/// Throws Poco::AssertionViolationException when the file does not reach `start`.
void sendSpan(Poco::Net::HTTPServerRequest& request, std::ostream& out, const std::string& path,
              Poco::Int64 start, Poco::Int64 end)
{
    const int socket = plainSocket(request);
    const auto throughStream = [&]() {
        std::ifstream in(path, std::ios::binary);
        if (in.is_open()) copyStreamRange(in, out, start, end);
    };
    if (socket < 0) {
        throughStream();
        return;
    }
    if (end == start) return;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    struct stat info {};
    if (::fstat(file, &info) != 0 || info.st_size < start) {
        ::close(file);
        throw Poco::AssertionViolationException("startAt == len");
    }
    out.flush();
    if (!out.good()) {
        ::close(file);
        return;
    }
    // What the file no longer holds cannot be mapped; the short answer is reported below.
    const Poco::Int64 written =
        sendMapped(socket, file, start, std::min<Poco::Int64>(end, info.st_size));
    ::close(file);
    if (written < 0) {
        // A file that cannot be mapped (not a regular file) goes through the stream.
        throughStream();
        return;
    }
    if (written != end - start) {
        logger().trace("Incomplete Write: Written: " + std::to_string(written) +
                       " Required: " + std::to_string(end - start));
        out.setstate(std::ios::badbit);
    }
}

/// Sends the file (status, headers, body). False when the answer ended before the body
/// (304, 416): no completion notice then.
bool sendFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              const std::string& path, const std::string& contentType,
              const std::string& contentDisposition)
{
    Poco::File file(path);
    const Poco::Int64 size = static_cast<Poco::Int64>(file.getSize());
    const std::string modified =
        Poco::DateTimeFormatter::format(file.getLastModified(), Poco::DateTimeFormat::HTTP_FORMAT);

    if (request.has("If-Modified-Since") && request.get("If-Modified-Since") == modified) {
        sendHeadersOnly(response, Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED);
        return false;
    }
    const bool caching = wantsCachingHeaders(request);

    Poco::Int64 first = size + 1;
    Poco::Int64 last = -1;
    bool multi = false;
    ByteRanges ranges;
    if (request.has("Range")) {
        const std::string header = request.get("Range");
        ranges = parseByteRanges(header, size);
        if (!ranges.firsts.empty() &&
            *std::min_element(ranges.firsts.begin(), ranges.firsts.end()) > size) {
            // A resumed download must not get the file from its start again.
            response.set("Content-Range", "bytes */" + std::to_string(size));
            sendHeadersOnly(response,
                            Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
            return false;
        }
        // A multi-range answer whose parts cannot all be sent is the whole file instead.
        const bool usable = !ranges.multi || partsReadable(ranges, size);
        if (usable) {
            multi = ranges.multi;
            if (!ranges.firsts.empty())
                first =
                    std::min(first, *std::min_element(ranges.firsts.begin(), ranges.firsts.end()));
            if (!ranges.lasts.empty())
                last = std::max(last, *std::max_element(ranges.lasts.begin(), ranges.lasts.end()));
        }
        logger().trace("Requesting Partial Content: " + header);
    }
    if (static_cast<Poco::UInt64>(first) > static_cast<Poco::UInt64>(size)) first = 0;
    if (last == -1 || last >= size) last = size - 1;
    if (last - first + 1 < 0) {
        // An end before the start reads as no range at all.
        first = 0;
        last = size - 1;
        multi = false;
    }
    const Poco::Int64 length = last - first + 1;

    if (length == size) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
        setContentLength(response, size);
        response.setContentType(contentType);
        response.set("Content-Range", contentRange(first, last, size));
        multi = false;
    } else {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
        if (multi) {
            response.setContentType(std::string("multipart/byteranges; boundary=") + BOUNDARY);
        } else {
            setContentLength(response, length);
            response.setContentType(contentType);
            response.set("Content-Range", contentRange(first, last, size));
            logger().trace("Setting Content Range: " + contentRange(first, last, size));
        }
    }
    response.set("Last-Modified", modified);
    if (caching) {
        response.set("Pragma", "no-cache");
        response.set("Cache-Control", "private, no-cache, no-store, proxy-revalidate");
    }
    response.setChunkedTransferEncoding(false);
    if (!contentDisposition.empty())
        response.set("Content-Disposition", withoutLineBreaks(contentDisposition));
    response.set("Accept-ranges", "bytes");
    std::ostream& out = response.send();

    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET) return true;

    if (multi) {
        for (std::size_t i = 0; i < ranges.firsts.size(); ++i) {
            const Poco::Int64 partFirst = ranges.firsts[i];
            const Poco::Int64 partLast = std::min(ranges.lasts[i], size - 1);
            const std::string range = contentRange(partFirst, partLast, size);
            out << "--" << BOUNDARY << "\r\n"
                << "Content-type: " << contentType << "\r\n"
                << "Content-Range: " << range << "\r\n\r\n";
            logger().trace("[MultiPart] Range From: " + std::to_string(partFirst) + "-" +
                           std::to_string(partLast) + " Content-Range: " + range);
            sendSpan(request, out, path, partFirst, partLast + 1);
            if (!out.good()) break;
            out << "\r\n";
        }
        out << "--" << BOUNDARY << "--\r\n";
    } else {
        logger().trace("[Single] Content-Range: " + std::to_string(first) + "-" +
                       std::to_string(last));
        sendSpan(request, out, path, first, last + 1);
    }
    out.flush();
    return true;
}

void respondWithFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                     const std::string& path, const std::string& contentType,
                     const std::string& contentDisposition, const std::string& completionService,
                     const std::string& token, bool checkAllowed)
{
    bool notify = false;
    try {
        Poco::File file(path);
        if (!file.exists()) {
            sendHeadersOnly(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        if (checkAllowed && !Util::isAllowedPath(path, false)) {
            sendHeadersOnly(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
            return;
        }
        notify = true;
        notify = sendFile(request, response, path, contentType, contentDisposition);
    } catch (...) {
        logger().trace("Error Exception: Unable to send File " + path);
        if (!response.sent()) {
            // Nothing went out yet: the client gets an answer, not a closed connection.
            try {
                ErrorPages::send500(response);
            } catch (...) {
            }
        }
    }
    if (!notify || completionService.empty()) return;
    try {
        postCompletion(completionService, path, token);
    } catch (const std::exception& e) {
        logger().error(std::string("Orvane::Core::sendFileResponse Exception caught : ") +
                       e.what());
    }
}

}  // namespace

void sendFileResponse(Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, const std::string& path,
                      const std::string& contentType, const std::string& contentDisposition,
                      const std::string& completionService, const std::string& token)
{
    respondWithFile(request, response, path, contentType, contentDisposition, completionService,
                    token, true);
}

void sendProgramFileResponse(Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response, const std::string& path,
                             const std::string& contentType)
{
    respondWithFile(request, response, path, contentType, "", "", "", false);
}

Poco::Int64 copyStreamRange(std::istream& in, std::ostream& out, Poco::Int64 start, Poco::Int64 end)
{
    if (end == start) return 0;
    std::vector<char> buffer(BLOCK);
    Poco::Int64 position = 0;
    if (start > 0) {
        in.seekg(0, std::ios::end);
        const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (length >= 0) {
            if (length < start) throw Poco::AssertionViolationException("startAt == len");
            in.seekg(start);
            position = start;
        } else {
            // A stream that cannot seek: read up to the start.
            in.clear();
            while (position < start && in) {
                in.read(buffer.data(), std::min<Poco::Int64>(BLOCK, start - position));
                position += in.gcount();
            }
            if (position != start) throw Poco::AssertionViolationException("startAt == len");
        }
    }
    Poco::Int64 written = 0;
    while (position < end) {
        in.read(buffer.data(), std::min<Poco::Int64>(BLOCK, end - position));
        const std::streamsize got = in.gcount();
        if (got > 0) {
            out.write(buffer.data(), got);
            position += got;
            if (out.good()) written += got;
        }
        if (!in.good() || !out.good()) break;
    }
    if (written != end - start) {
        logger().trace("Incomplete Write: Written: " + std::to_string(written) +
                       " Required: " + std::to_string(end - start));
    }
    return position;
}

}  // namespace Core
}  // namespace Orvane

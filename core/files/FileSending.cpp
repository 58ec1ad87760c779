#include "files/FileSending.h"

#include "FileAnswerPlan.h"
#include "files/UnseenReads.h"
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
#include <sys/sendfile.h>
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

/// Bytes moved per read and write of a copy.
const std::streamsize BLOCK = 64 * 1024;

Poco::Logger& logger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// Status and headers with an empty body.
void sendHeadersOnly(Poco::Net::HTTPServerResponse& response,
                     Poco::Net::HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentLength(0);
    response.send();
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

/// Bytes handed to sendfile(2) per call.
const Poco::Int64 kSendfilePiece = Poco::Int64(16) << 20;

/// Sends the file's positions `start` to `end` (exclusive) to `socket` with sendfile(2): the
/// kernel hands the page cache's pages to the socket, and the first byte goes out without
/// waiting for more of the file. A file cut short meanwhile ends the send early. Returns the
/// bytes sent, or -1 when nothing could be sent this way (not a regular file).
Poco::Int64 sendWhole(int socket, int file, Poco::Int64 start, Poco::Int64 end)
{
    off_t offset = static_cast<off_t>(start);
    Poco::Int64 written = 0;
    while (offset < end) {
        const ssize_t sent =
            ::sendfile(socket, file, &offset,
                       static_cast<std::size_t>(std::min(end - offset, kSendfilePiece)));
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && written == 0 && (errno == EINVAL || errno == ENOSYS)) return -1;
        if (sent <= 0) break;
        written += sent;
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
    // What the file no longer holds is not sent; the short answer is reported below.
    const Poco::Int64 written =
        sendWhole(socket, file, start, std::min<Poco::Int64>(end, info.st_size));
    ::close(file);
    if (written < 0) {
        // A file the kernel cannot send (not a regular file) goes through the stream.
        throughStream();
        return;
    }
    if (written != end - start) {
        logger().trace("Incomplete Write: Written: " + std::to_string(written) +
                       " Required: " + std::to_string(end - start));
        out.setstate(std::ios::badbit);
    }
}

/// Sends the file (status, headers, body) as planFileAnswer decides. False when the answer
/// ended before the body (304, 416): no completion notice then.
bool sendFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              const std::string& path, const std::string& contentType,
              const std::string& contentDisposition)
{
    Poco::File file(path);
    FileAsk ask;
    ask.method = request.getMethod();
    ask.hasRange = request.has("Range");
    if (ask.hasRange) ask.range = request.get("Range");
    ask.hasModifiedSince = request.has("If-Modified-Since");
    if (ask.hasModifiedSince) ask.modifiedSince = request.get("If-Modified-Since");
    ask.size = static_cast<Poco::Int64>(file.getSize());
    ask.lastModified =
        Poco::DateTimeFormatter::format(file.getLastModified(), Poco::DateTimeFormat::HTTP_FORMAT);
    ask.contentType = contentType;
    if (ask.hasRange) logger().trace("Requesting Partial Content: " + ask.range);
    const FileAnswerPlan plan = planFileAnswer(ask);

    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(plan.status));
    if (plan.contentLength >= 0) setContentLength(response, plan.contentLength);
    if (!plan.contentType.empty()) response.setContentType(plan.contentType);
    if (!plan.contentRange.empty()) response.set("Content-Range", plan.contentRange);
    if (!plan.fileHeaders) {
        response.send();
        return false;
    }
    if (plan.status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT && !plan.multipart)
        logger().trace("Setting Content Range: " + plan.contentRange);
    response.set("Last-Modified", ask.lastModified);
    if (wantsCachingHeaders(request)) {
        response.set("Pragma", "no-cache");
        response.set("Cache-Control", "private, no-cache, no-store, proxy-revalidate");
    }
    response.setChunkedTransferEncoding(false);
    if (!contentDisposition.empty())
        response.set("Content-Disposition", withoutLineBreaks(contentDisposition));
    response.set("Accept-ranges", "bytes");
    std::ostream& out = response.send();

    if (plan.multipart) {
        for (const FileSpan& span : plan.spans) {
            const std::string range = contentRangeText(span, ask.size);
            out << "--" << kByteRangesBoundary << "\r\n"
                << "Content-type: " << contentType << "\r\n"
                << "Content-Range: " << range << "\r\n\r\n";
            logger().trace("[MultiPart] Range From: " + std::to_string(span.first) + "-" +
                           std::to_string(span.last) + " Content-Range: " + range);
            sendSpan(request, out, path, span.first, span.last + 1);
            if (!out.good()) break;
            out << "\r\n";
        }
        if (!plan.spans.empty()) out << "--" << kByteRangesBoundary << "--\r\n";
    } else {
        for (const FileSpan& span : plan.spans) {
            logger().trace("[Single] Content-Range: " + std::to_string(span.first) + "-" +
                           std::to_string(span.last));
            sendSpan(request, out, path, span.first, span.last + 1);
        }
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

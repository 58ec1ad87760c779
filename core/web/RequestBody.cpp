#include "RequestBody.h"

#include "ChunkedBody.h"
#include "RequestHead.h"

#include "orvane/context/UploadFolder.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

const Poco::UInt64 DEFAULT_LIMIT = 64ull * 1024 * 1024;
const std::size_t STEP = 8192;
const std::size_t FILE_STEP = 256 * 1024;

/// Unmaps the bytes after the raw data that covers them is gone.
struct MappingRelease {
    void* address;
    std::size_t length;
    void operator()(Data::RawData* raw) const
    {
        delete raw;
        ::munmap(address, length);
    }
};

/// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw Poco::FileException(what + ": " + std::strerror(errno), path);
}

/// A new file in `folder` that has no name: O_TMPFILE where the file system has it, else a
/// unique name unlinked at once. Readable and writable by the owner only.
int openUnlinked(const std::string& folder)
{
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = folder + "/.orvane-body-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int made = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (made < 0) fail("Cannot create a temporary file", folder);
    ::unlink(buffer.data());
    return made;
}

void writeAll(int fd, const char* data, std::size_t length, const std::string& folder)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write the request body", folder);
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

/// True when the request carries a body: one with neither a length nor chunked transfer
/// coding has none (reading would wait for the client to close).
bool hasBody(const Poco::Net::HTTPServerRequest& request)
{
    return request.hasContentLength() || request.getChunkedTransferEncoding();
}

/// True when the request declared more bytes than the `received` ones, or when its stream
/// failed: a chunked body (read by the strict chunk reader, which the request's stream takes
/// here when it has not yet) fails when it ends before its last chunk.
bool endedShort(const Poco::Net::HTTPServerRequest& request, Poco::UInt64 received,
                const std::istream& in)
{
    if (in.bad()) return true;
    return request.hasContentLength() && request.getContentLength64() >= 0 &&
           received < static_cast<Poco::UInt64>(request.getContentLength64());
}

/// The request's body stream, a chunked one read by the strict chunk reader.
std::istream& bodyStream(Poco::Net::HTTPServerRequest& request)
{
    ChunkedBody::install(request);
    return request.stream();
}

}  // namespace

Poco::UInt64 RequestBody::limit()
{
    const int value = Orvane::Settings()->getInt("MaxRequestBodyBytes", 0);
    return value > 0 ? static_cast<Poco::UInt64>(value) : DEFAULT_LIMIT;
}

RequestBody::Outcome RequestBody::readToMemory(Poco::Net::HTTPServerRequest& request,
                                               Data::RawDataPtr& raw, Poco::UInt64 max,
                                               const BlockTaken& taken)
{
    raw.reset();
    if (request.hasContentLength() && request.getContentLength64() >= 0 &&
        static_cast<Poco::UInt64>(request.getContentLength64()) > max)
        return Outcome::TooLarge;
    if (!hasBody(request)) return Outcome::Whole;
    std::istream& in = bodyStream(request);
    if (request.hasContentLength() && request.getContentLength64() >= 0) {
        // Read straight into a buffer of the declared length: memory grows only as the
        // bytes arrive, and the body is never held twice.
        const Poco::UInt64 length = static_cast<Poco::UInt64>(request.getContentLength64());
        if (length == 0) return Outcome::Whole;
        // A body no longer than the connection gate gathers is one block: on a plain connection
        // it has arrived whole before it is read, and is then taken as the complete post it is.
        const Poco::UInt64 step = length <= kGatheredBodyBytes ? length : STEP;
        Data::RawDataPtr whole = Data::RawData::makeUnfilled(length);
        char* const data = reinterpret_cast<char*>(whole->getRawData());
        Poco::UInt64 received = 0;
        while (received < length && in.good()) {
            in.read(data + received,
                    static_cast<std::streamsize>(std::min<Poco::UInt64>(step, length - received)));
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            received += static_cast<Poco::UInt64>(n);
            if (taken && !taken(static_cast<Poco::UInt64>(n), received == length))
                return Outcome::Stopped;
        }
        if (received < length) return Outcome::Short;
        raw = whole;
        return Outcome::Whole;
    }
    std::string body;
    char buffer[STEP];
    while (in.good()) {
        in.read(buffer, sizeof buffer);
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        if (body.size() + static_cast<Poco::UInt64>(n) > max) return Outcome::TooLarge;
        // A block shorter than asked for is the body's last: the input has ended.
        if (taken && !taken(static_cast<Poco::UInt64>(n), !in.good())) return Outcome::Stopped;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    if (endedShort(request, body.size(), in)) return Outcome::Short;
    if (!body.empty())
        raw.reset(new Data::RawData(reinterpret_cast<const unsigned char*>(body.data()),
                                    body.size(), true));
    return Outcome::Whole;
}

RequestBody::Outcome RequestBody::readToMemory(Poco::Net::HTTPServerRequest& request,
                                               Data::RawDataPtr& raw)
{
    if (hasBody(request)) return readToMemory(request, raw, limit());
    raw.reset();
    return Outcome::Whole;
}

RequestBody::Outcome RequestBody::readToMappedFile(Poco::Net::HTTPServerRequest& request,
                                                   Data::RawDataPtr& raw)
{
    raw.reset();
    if (!hasBody(request)) return Outcome::Whole;
    const std::string folder = uploadTempFolder();
    FileDescriptor file;
    file.fd = openUnlinked(folder);
    std::istream& in = bodyStream(request);
    std::vector<char> buffer(FILE_STEP);
    std::size_t total = 0;
    while (in.good()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        writeAll(file.fd, buffer.data(), static_cast<std::size_t>(n), folder);
        total += static_cast<std::size_t>(n);
    }
    if (endedShort(request, total, in)) return Outcome::Short;
    if (total == 0) return Outcome::Whole;
    void* address = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.fd, 0);
    if (address == MAP_FAILED) fail("Cannot map the request body", folder);
    try {
        raw.reset(new Data::RawData(static_cast<const unsigned char*>(address), total, false),
                  MappingRelease{address, total});
    } catch (...) {
        ::munmap(address, total);
        throw;
    }
    return Outcome::Whole;
}

std::string RequestBody::uploadTempFolder()
{
    std::string folder = Util::getUploadTempFolder();
    if (folder.empty()) {
        const std::string root = Orvane::Settings()->getString("AppRoot", "");
        if (root.empty()) throw Poco::FileException("No data root for the upload folder");
        folder = Poco::Path(root).absolute().toString();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += "/uploadtemp";
        Util::setUploadTempFolder(folder);
    }
    Poco::File made(folder);
    if (!made.exists()) {
        made.createDirectories();
        ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

}  // namespace Core
}  // namespace Orvane

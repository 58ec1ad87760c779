#include "MyPartHandler.h"

#include "orvane/message/Clock.h"
#include "orvane/message/FileReplace.h"
#include "orvane/platform/FileModes.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Logger.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <istream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

const char* const CONTEXT = "Orvane::Core::MyPartHandler::handlePart";

Poco::Logger& partLogger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// Owns one open file descriptor.
class FileHandle {
public:
    explicit FileHandle(int fd) : _fd(fd) {}
    ~FileHandle()
    {
        if (_fd >= 0) ::close(_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

/// What copying a part into a file did.
struct Copied {
    Poco::Int64 written = 0;  ///< bytes that reached the file
    int error = 0;            ///< errno of a failed write, 0 when none failed
    bool over = false;        ///< the part went on past `end` (nothing past it written)
};

/// Copies the stream, to its end or to the first failed write, into `fd` from `offset` on;
/// with `end` not -1, stops before the file would grow past `end` bytes.
Copied copyToFile(std::istream& in, int fd, Poco::Int64 offset, std::vector<char>& buffer,
                  Poco::Int64 end = -1)
{
    Copied copied;
    while (in.good()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize left = in.gcount();
        if (end >= 0 && offset + copied.written + left > end) {
            copied.over = true;
            return copied;
        }
        const char* from = buffer.data();
        while (left > 0) {
            const ssize_t n = ::pwrite(fd, from, static_cast<size_t>(left),
                                       static_cast<off_t>(offset + copied.written));
            if (n < 0) {
                if (errno == EINTR) continue;
                copied.error = errno;
                return copied;
            }
            copied.written += n;
            from += n;
            left -= n;
        }
    }
    return copied;
}

/// Reads and drops what is left of a part.
void drain(std::istream& in, std::vector<char>& buffer)
{
    while (in.good()) in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

/// Whether an upload into `folder` sweeps what killed writers left there (at most once a
/// minute per folder, by Util::Clock). A writer of this program leaves a temporary file behind
/// only when the program dies with it, and a temporary file goes as stale only after a
/// minute unchanged: the first upload into a folder in a run finds what there is, and a
/// folder that takes many files in a row is not read whole for each of them.
bool sweepDue(const std::string& folder)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, Poco::Timestamp> swept;
    const Poco::Timestamp now = Util::Clock::now();
    const Poco::Timestamp::TimeDiff minute = 60 * Poco::Timestamp::resolution();
    const auto due = [&now, minute](const Poco::Timestamp& last) {
        return now - last >= minute || now < last;
    };
    std::lock_guard<std::mutex> lock(mutex);
    auto found = swept.find(folder);
    if (found != swept.end() && !due(found->second)) return false;
    if (swept.size() >= 1024) {
        for (auto entry = swept.begin(); entry != swept.end();)
            entry = due(entry->second) ? swept.erase(entry) : std::next(entry);
        if (swept.size() >= 1024) swept.clear();
    }
    swept[folder] = now;
    return true;
}

/// A name a client may give a new file: not empty, not "." or "..", no NUL, no "/".
bool isUsableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

/// Holds the open file for this upload, `info` filled; false, logged with the reason, when it
/// did not open, is no regular file or another upload holds it.
bool holdForWriting(const FileHandle& file, struct stat& info)
{
    std::string failure;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        failure = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        failure = "not a regular file";
    else if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        failure = "the file is being written by another upload";
    if (failure.empty()) return true;
    partLogger().error(std::string(CONTEXT) + " Exception[" + failure +
                       "] attempting to write file");
    return false;
}

/// The hidden temporary name of the owner's unfinished part of the file `name`.
std::string keptPartName(const std::string& owner, const std::string& name)
{
    return ".orvane-part-" + Util::getSHA1Hash(owner + "/" + name);
}

}  // namespace

MyPartHandler::MyPartHandler(const std::string& folder, int allow, Poco::Int64 offset,
                             const UploadKeeping& keeping, const std::string& storedName)
    : _size(0),
      _folder(folder),
      _stored(false),
      _allow(allow),
      _offset(offset),
      _keeping(keeping),
      _storedName(storedName)
{
}

MyPartHandler::~MyPartHandler()
{
    if (_pendingFile >= 0) ::close(_pendingFile);
}

void MyPartHandler::handlePart(const Poco::Net::MessageHeader& header, std::istream& stream)
{
    std::vector<char> buffer(BUFFER_SIZE);
    _contentType = header.get("Content-Type", "(unspecified)");
    if (header.has("Content-Disposition")) {
        std::string disposition;
        Poco::Net::NameValueCollection parameters;
        // Browsers send a Windows path's "\" as it stands, not as an escape: read as "/",
        // it only separates the folders that are dropped below.
        std::string value = header.get("Content-Disposition");
        std::replace(value.begin(), value.end(), '\\', '/');
        Poco::Net::MessageHeader::splitParameters(value, disposition, parameters);
        _name = parameters.get("name", "(unnamed)");
        _fileName = parameters.get("filename", "(unnamed)");
    } else {
        _name = "(unnamed)";
        _fileName = "(unnamed)";
    }
    if (header.has("Content-Length"))
        partLogger().trace("File Length set " + header.get("Content-Length") + " size");

    if (_allow == 1) {
        try {
            std::string name, ignoredFolder, folder;
            if (_storedName.empty())
                Util::splitFolder(_fileName, name, ignoredFolder);
            else
                name = _storedName;
            Util::addEndingSeparator(_folder, folder);
            _filePath = folder + name;
            partLogger().trace("Begin Upload: " + _filePath);
            // A part that follows another means the other ended with its delimiter.
            complete();
            const bool kept = !_keeping.owner.empty();
            if (!isUsableName(name) || (kept && Platform::isHiddenName(name))) {
                partLogger().trace("Exception Uploading File " + _filePath);
                _errorText = "FAILED: Error Uploading File";
            } else if (kept) {
                keepPart(stream);
            } else {
                storePart(stream);
            }
        } catch (...) {
            partLogger().trace("Exception Uploading File " + _filePath);
            _errorText = "FAILED: Error Uploading File";
        }
    }
    // Whatever was not stored is read here, so that the form goes on with the next part.
    drain(stream, buffer);
}

void MyPartHandler::storePart(std::istream& stream)
{
    // Bytes meant for a place past the start of a file that is not there (any more) would
    // start a new file with the wrong content: the client has to begin again.
    struct stat existing;
    if (_offset > 0 && ::lstat(_filePath.c_str(), &existing) != 0 && errno == ENOENT) {
        partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
        _errorText = "FAILED: Bad Offset in File";
        return;
    }
    // What a WebDAV PUT of the same file left when the program was killed goes now.
    if (sweepDue(_folder)) Util::removeLeftTemporaries(_filePath);
    const FileHandle created(
        ::open(_filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (created.get() < 0) {
        if (errno == EEXIST) {
            resumePart(stream);
            return;
        }
        throw std::runtime_error(std::strerror(errno));
    }
    // A resume of the same name waits for nothing: it finds the lock taken and fails.
    ::flock(created.get(), LOCK_EX | LOCK_NB);
    std::vector<char> buffer(BUFFER_SIZE);
    const Copied copied = copyToFile(stream, created.get(), 0, buffer);
    _size = copied.written;
    if (copied.error != 0 || stream.bad()) {
        partLogger().error(std::string(CONTEXT) + " Exception[" +
                           (copied.error ? std::strerror(copied.error) : "request stream failed") +
                           "] attempting to write file");
        _errorText = "FAILED: Error Uploading File";
        // A file this part began is no use when the disk refused it or it holds nothing; one
        // cut short by the client stays for a resume.
        if (copied.error != 0 || copied.written == 0) ::unlink(_filePath.c_str());
        return;
    }
    _stored = true;
    partLogger().trace("End Upload: Uploaded " + std::to_string(_size));
    Util::setCustomPermissions(_filePath, false);
}

void MyPartHandler::resumePart(std::istream& stream)
{
    partLogger().trace(std::string(CONTEXT) + "Upload with offset " + std::to_string(_offset));
    if (_offset == -1) {
        partLogger().error("File " + _filePath + " already exists, ignoring upload ");
        _errorText = "FAILED: File already Exists";
        return;
    }
    if (_offset < 0) {
        partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
        _errorText = "FAILED: Bad Offset in File";
        return;
    }
    const FileHandle file(::open(_filePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info;
    if (!holdForWriting(file, info)) {
        _errorText = "FAILED: Writing to File";
        return;
    }
    // A resume continues the bytes there are: a place past the end would leave a hole.
    if (_offset > static_cast<Poco::Int64>(info.st_size)) {
        partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
        _errorText = "FAILED: Bad Offset in File";
        return;
    }
    std::vector<char> buffer(BUFFER_SIZE);
    Copied copied;
    try {
        copied = copyToFile(stream, file.get(), _offset, buffer);
    } catch (...) {
        copied.error = EIO;
    }
    // The file ends where this part's bytes end, however far the copy came.
    if (::ftruncate(file.get(), static_cast<off_t>(_offset + copied.written)) != 0 &&
        copied.error == 0)
        copied.error = errno;
    _size = copied.written;
    if (copied.error != 0) {
        partLogger().error(std::string(CONTEXT) + " Exception[" + std::strerror(copied.error) +
                           "] attempting to write file");
        _errorText = "FAILED: Writing to File";
        return;
    }
    partLogger().trace("End Upload: Uploaded: " + std::to_string(_size));
}

void MyPartHandler::keepPart(std::istream& stream)
{
    std::string folder;
    Util::addEndingSeparator(_folder, folder);
    const std::string part = folder + keptPartName(_keeping.owner, _filePath.substr(folder.size()));
    struct stat existing;
    if (::lstat(_filePath.c_str(), &existing) == 0) {
        partLogger().error("File " + _filePath + " already exists, ignoring upload ");
        _errorText = "FAILED: File already Exists";
        // A part of the uploader's that can no longer take its name goes.
        ::unlink(part.c_str());
        return;
    }
    if (_offset < -1) {
        partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
        _errorText = "FAILED: Bad Offset in File";
        return;
    }
    // Without an offset the uploader begins anew; an offset continues the uploader's own part
    // (0 may begin one) and never past its end.
    const bool fresh = _offset == -1 || _offset == 0;
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_CREAT : 0);
    FileHandle file(::open(part.c_str(), flags, 0644));
    if (file.get() < 0 && errno == ENOENT) {
        partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
        _errorText = "FAILED: Bad Offset in File";
        return;
    }
    struct stat info;
    if (!holdForWriting(file, info)) {
        _errorText = "FAILED: Writing to File";
        return;
    }
    const Poco::Int64 start = _offset == -1 ? 0 : _offset;
    if (start > static_cast<Poco::Int64>(info.st_size)) {
        partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
        _errorText = "FAILED: Bad Offset in File";
        return;
    }
    const Poco::Int64 end = _keeping.room < 0 ? -1
                                              : std::max<Poco::Int64>(0, _keeping.room - _taken);
    std::vector<char> buffer(BUFFER_SIZE);
    Copied copied;
    try {
        copied = copyToFile(stream, file.get(), start, buffer, end);
    } catch (...) {
        copied.error = EIO;
    }
    if (copied.over) {
        partLogger().error("File " + _filePath + " passes the room the upload has");
        ::unlink(part.c_str());
        _errorText = _keeping.roomRefusal.empty() ? std::string("FAILED: Error Uploading File")
                                                  : _keeping.roomRefusal;
        return;
    }
    if (::ftruncate(file.get(), static_cast<off_t>(start + copied.written)) != 0 &&
        copied.error == 0)
        copied.error = errno;
    _size = start + copied.written;
    if (copied.error != 0 || stream.bad()) {
        partLogger().error(std::string(CONTEXT) + " Exception[" +
                           (copied.error ? std::strerror(copied.error) : "request stream failed") +
                           "] attempting to write file");
        _errorText = copied.error ? "FAILED: Writing to File" : "FAILED: Error Uploading File";
        return;
    }
    // The part waits under its temporary name, locked, until its delimiter is known to have
    // come (the next part or the form's end).
    _taken += _size;
    _pendingFile = ::dup(file.get());
    _pendingPath = part;
    _pendingFinal = _filePath;
}

void MyPartHandler::complete()
{
    if (_pendingPath.empty()) return;
    const std::string part = _pendingPath;
    const std::string final = _pendingFinal;
    _pendingPath.clear();
    _pendingFinal.clear();
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) {
        _stored = true;
        partLogger().trace("End Upload: Uploaded " + std::to_string(_size));
        Util::setCustomPermissions(final, false);
    } else if (errno == EEXIST) {
        partLogger().error("File " + final + " already exists, ignoring upload ");
        _errorText = "FAILED: File already Exists";
        ::unlink(part.c_str());
    } else {
        partLogger().error(std::string(CONTEXT) + " Exception[" + std::strerror(errno) +
                           "] attempting to write file");
        _errorText = "FAILED: Writing to File";
    }
    if (_pendingFile >= 0) ::close(_pendingFile);
    _pendingFile = -1;
}

bool parseUploadOffset(const std::string& text, Poco::Int64& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    // Accumulated as a negative number, which reaches the lowest value too.
    Poco::Int64 result = 0;
    const Poco::Int64 lowest = std::numeric_limits<Poco::Int64>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        if (result < (lowest + digit) / 10) return false;
        result = result * 10 - digit;
    }
    if (!negative) {
        if (result == lowest) return false;
        result = -result;
    }
    value = result;
    return true;
}

}  // namespace Core
}  // namespace Orvane

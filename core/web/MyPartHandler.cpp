#include "MyPartHandler.h"

#include "UploadForm.h"

#include "orvane/message/Clock.h"
#include "orvane/message/FileReplace.h"
#include "orvane/platform/FileModes.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/replies/WebProtocol.h"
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
    FileHandle() = default;
    ~FileHandle() { reset(-1); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return _fd; }
    /// Closes the descriptor held, and holds `fd`.
    void reset(int fd)
    {
        if (_fd >= 0) ::close(_fd);
        _fd = fd;
    }
    /// Hands the descriptor over to the caller.
    int release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd = -1;
};

/// What copying a part into a file did.
struct Copied {
    Poco::Int64 written = 0;  ///< bytes that reached the file
    int error = 0;            ///< errno of a failed write, 0 when none failed
    bool over = false;        ///< the part went on past `end` (nothing past it written)
    /// The part did not arrive whole: the request stream failed, or the body ended before
    /// the part's delimiter (the client cut it short).
    bool unfinished = false;
};

/// Copies the stream, to its end or to the first failed write, into `fd` from `offset` on;
/// with `end` not -1, stops before the file would grow past `end` bytes.
Copied copyToFile(std::istream& in, int fd, Poco::Int64 offset, std::vector<char>& buffer,
                  Poco::Int64 end)
{
    Copied copied;
    try {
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
        copied.unfinished = in.bad() || isPartCutShort(in);
    } catch (...) {
        copied.unfinished = true;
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

/// The hidden name of the owner's unfinished part of the file `name`.
std::string keptPartName(const std::string& owner, const std::string& name)
{
    return Util::WebProtocol::kKeptPartPrefix + Util::getSHA1Hash(owner + "/" + name);
}

/// Whether `name` looks like an uploader's unfinished part, which the services count and
/// remove once left too long.
bool isKeptPartName(const std::string& name)
{
    const std::string prefix = Util::WebProtocol::kKeptPartPrefix;
    return name.compare(0, prefix.size(), prefix) == 0;
}

/// Removes the file that `file` holds open at `path`, as long as the name still names that
/// file: one that another writer has put under the name meanwhile is left alone.
void removeWritten(const FileHandle& file, const std::string& path)
{
    struct stat held;
    struct stat named;
    if (::fstat(file.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) return;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) ::unlink(path.c_str());
}

/// How a part's file was opened, which decides what its bytes make and what a failure leaves.
enum class Writing {
    NewFile,   ///< a file this request created under the part's name
    Resumed,   ///< the existing file of the part's name, continued from the offset
    KeptPart,  ///< the uploader's hidden part, which takes the part's name once whole
};

/// What a copy into a file leaves behind.
struct Settled {
    const char* error;  ///< the failure text; null when the part arrived whole
    bool remove;        ///< the file goes
};

/// Decides what a copy leaves of the file it wrote, now `length` bytes long. A part past the
/// room goes; one the disk refused goes too unless it continued an existing file of its name
/// (whose bytes before the offset stay). Of a part that did not arrive whole, what came stays
/// only where its uploader can continue it with an offset: in the uploader's hidden part, in
/// the existing file the request continued, or in a new file begun by a request that gave an
/// offset (`resumable`: such a caller resumes by offset). A new file of a request without one
/// goes, so that a cut upload leaves nothing under the file's name; an empty one goes too.
Settled decideAfterCopy(Writing writing, const Copied& copied, Poco::Int64 length, bool resumable)
{
    if (copied.over) return {nullptr, true};  // answered with the room's refusal
    if (copied.error != 0)
        return {writing == Writing::NewFile ? "FAILED: Error Uploading File"
                                            : "FAILED: Writing to File",
                writing != Writing::Resumed};
    if (copied.unfinished) {
        const bool keep = writing == Writing::Resumed ||
                          (length > 0 && (writing == Writing::KeptPart || resumable));
        return {"FAILED: Error Uploading File", !keep};
    }
    return {nullptr, false};
}

}  // namespace

/// The file a part's bytes go to, and how far they came.
struct MyPartHandler::Target {
    Writing writing = Writing::NewFile;
    FileHandle file;         ///< open and locked against other uploads
    std::string path;        ///< where it is
    Poco::Int64 start = 0;   ///< where the part's bytes begin in it
    Poco::Int64 before = 0;  ///< its length before this part
    Copied copied;
};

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
            commitKeptPart();
            const bool kept = !_keeping.owner.empty();
            const bool refused = kept && (isKeptPartName(name) ||
                                          (!_keeping.hiddenNames && Platform::isHiddenName(name)));
            if (!isUsableName(name) || refused) {
                partLogger().trace("Exception Uploading File " + _filePath);
                _errorText = "FAILED: Error Uploading File";
            } else {
                writePart(stream, buffer);
            }
        } catch (...) {
            partLogger().trace("Exception Uploading File " + _filePath);
            _errorText = "FAILED: Error Uploading File";
        }
    }
    // Whatever was not stored is read here, so that the form goes on with the next part.
    drain(stream, buffer);
}

void MyPartHandler::writePart(std::istream& stream, std::vector<char>& buffer)
{
    Target target;
    const bool opened = _keeping.owner.empty() ? openNewOrResumed(target) : openKeptPart(target);
    if (!opened) return;
    // A kept part may grow the folder by what is left of the request's room.
    const Poco::Int64 end = target.writing != Writing::KeptPart || _keeping.room < 0
                                ? -1
                                : std::max<Poco::Int64>(0, target.before + _keeping.room - _taken);
    target.copied = copyToFile(stream, target.file.get(), target.start, buffer, end);
    // The file ends where this part's bytes end, however far the copy came.
    if (::ftruncate(target.file.get(), static_cast<off_t>(target.start + target.copied.written)) !=
            0 &&
        target.copied.error == 0)
        target.copied.error = errno;
    settlePart(target);
}

bool MyPartHandler::openNewOrResumed(Target& target)
{
    // Bytes meant for a place past the start of a file that is not there (any more) would
    // start a new file with the wrong content: the client has to begin again.
    struct stat existing;
    if (_offset > 0 && ::lstat(_filePath.c_str(), &existing) != 0 && errno == ENOENT)
        return refuseOffset();
    // What a WebDAV PUT of the same file left when the program was killed goes now.
    if (sweepDue(_folder)) Util::removeLeftTemporaries(_filePath);
    target.path = _filePath;
    target.file.reset(
        ::open(_filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (target.file.get() >= 0) {
        // A resume of the same name waits for nothing: it finds the lock taken and fails.
        ::flock(target.file.get(), LOCK_EX | LOCK_NB);
        target.writing = Writing::NewFile;
        return true;
    }
    if (errno != EEXIST) throw std::runtime_error(std::strerror(errno));
    partLogger().trace(std::string(CONTEXT) + "Upload with offset " + std::to_string(_offset));
    if (_offset == -1) return refuseExisting();
    if (_offset < 0) return refuseOffset();
    target.file.reset(::open(_filePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info;
    if (!holdForWriting(target.file, info)) {
        _errorText = "FAILED: Writing to File";
        return false;
    }
    // A resume continues the bytes there are: a place past the end would leave a hole.
    if (_offset > static_cast<Poco::Int64>(info.st_size)) return refuseOffset();
    target.writing = Writing::Resumed;
    target.start = _offset;
    target.before = static_cast<Poco::Int64>(info.st_size);
    return true;
}

bool MyPartHandler::openKeptPart(Target& target)
{
    std::string folder;
    Util::addEndingSeparator(_folder, folder);
    const std::string part = folder + keptPartName(_keeping.owner, _filePath.substr(folder.size()));
    struct stat existing;
    if (::lstat(_filePath.c_str(), &existing) == 0) {
        // A part of the uploader's that can no longer take its name goes.
        ::unlink(part.c_str());
        return refuseExisting();
    }
    if (_offset < -1) return refuseOffset();
    // Without an offset the uploader begins anew; an offset continues the uploader's own part
    // (0 may begin one) and never past its end.
    const bool fresh = _offset == -1 || _offset == 0;
    target.file.reset(
        ::open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_CREAT : 0), 0644));
    if (target.file.get() < 0 && errno == ENOENT) return refuseOffset();
    struct stat info;
    if (!holdForWriting(target.file, info)) {
        _errorText = "FAILED: Writing to File";
        return false;
    }
    const Poco::Int64 start = _offset == -1 ? 0 : _offset;
    if (start > static_cast<Poco::Int64>(info.st_size)) return refuseOffset();
    target.writing = Writing::KeptPart;
    target.path = part;
    target.start = start;
    target.before = static_cast<Poco::Int64>(info.st_size);
    return true;
}

void MyPartHandler::settlePart(Target& target)
{
    const Copied& copied = target.copied;
    const Poco::Int64 length = target.start + copied.written;
    // A kept part's size is the whole file's, which it becomes once committed.
    _size = target.writing == Writing::KeptPart ? length : copied.written;
    const Settled settled = decideAfterCopy(target.writing, copied, length, _offset >= 0);
    if (settled.remove) removeWritten(target.file, target.path);
    if (copied.over) {
        partLogger().error("File " + _filePath + " passes the room the upload has");
        _errorText = _keeping.roomRefusal.empty() ? std::string("FAILED: Error Uploading File")
                                                  : _keeping.roomRefusal;
        return;
    }
    if (settled.error) {
        // A part cut short is the client's doing, which the refused form reports; a write
        // that failed is this computer's.
        if (copied.error)
            partLogger().error(std::string(CONTEXT) + " Exception[" + std::strerror(copied.error) +
                               "] attempting to write file");
        else
            partLogger().trace(std::string(CONTEXT) + " File " + _filePath +
                               " did not arrive whole");
        _errorText = settled.error;
        return;
    }
    switch (target.writing) {
    case Writing::NewFile:
        _stored = true;
        partLogger().trace("End Upload: Uploaded " + std::to_string(_size));
        Util::setCustomPermissions(_filePath, false);
        break;
    case Writing::Resumed:
        partLogger().trace("End Upload: Uploaded: " + std::to_string(_size));
        break;
    case Writing::KeptPart:
        // The part waits under its hidden name, locked, until its delimiter is known to have
        // come (the next part or the form's end).
        _taken += length - target.before;
        _pendingFile = target.file.release();
        _pendingPath = target.path;
        _pendingFinal = _filePath;
        break;
    }
}

bool MyPartHandler::refuseOffset()
{
    partLogger().error(std::string(CONTEXT) + "Large SeekP Failed " + _filePath);
    _errorText = "FAILED: Bad Offset in File";
    return false;
}

bool MyPartHandler::refuseExisting()
{
    partLogger().error("File " + _filePath + " already exists, ignoring upload ");
    _errorText = "FAILED: File already Exists";
    return false;
}

void MyPartHandler::commitKeptPart()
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

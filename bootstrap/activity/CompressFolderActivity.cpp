/*
 * Packs a folder into a zip archive inside that same folder on a background thread, while a caller
 * polls for progress text. Control goes from run through doActivity to compressFolderToZip, which
 * handles the top level and hands subfolders to recursiveZipFolder. A running total of
 * uncompressed bytes is passed down and returned, and a negative value ends the whole walk. The
 * message buffer and the last poll time are guarded by _mutex. Links and folder loops are filtered
 * through _canonicalTop and _visited, which must be set before the walk.
 */
#include "orvane/activity/CompressFolderActivity.h"

#include "orvane/message/Clock.h"
#include "orvane/message/Exceptions.h"
#include "orvane/context/AccessTests.h"
#include "orvane/util/EncodeString.h"
#include "orvane/platform/FileModes.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/SizeUtil.h"

#include "activity/ZipWriter.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Zip/ZipException.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Util {

namespace {

const char* const LOGGER = "CompressActivity";

Poco::Logger& logger() { return Poco::Logger::get(LOGGER); }

/// The archive entry name made of the folder components ("a/b/") and, when given, a file
/// name.
std::string entryName(const std::vector<std::string>& folders, const std::string& fileName)
{
    // Folders a and b with c.txt give "a/b/c.txt"; without a file name the trailing slash stays
    // and marks a folder entry.
    std::string name;
    for (const std::string& folder : folders) name += folder + '/';
    return name + fileName;
}

/// Closes a descriptor when it goes.
struct FileDescriptor {
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

}  // namespace

// The poll time starts at construction, so a job that is not polled at all still becomes
// abandoned. _fileSize stays -1 until doActivity stores a result.
CompressFolderActivity::CompressFolderActivity(const std::string& folderPath,
                                               const std::string& zipFileName,
                                               const CompressFolderOptions& options)
    : _activity(this, &CompressFolderActivity::run),
      _options(options),
      _folderPath(folderPath),
      _zipFileName(zipFileName),
      _complete(false),
      _lastPoll(Clock::now()),
      _downloadStarted(false),
      _fullPath(folderPath + Poco::Path::separator() + zipFileName),
      _fileSize(-1)
{
}

CompressFolderActivity::~CompressFolderActivity()
{
    // The worker runs on this object, so it has to end before the members it uses are destroyed.
    _activity.stop();
    _activity.join();
}

std::string CompressFolderActivity::getMessage()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    std::string message;
    // Swapping empties the shared buffer, so a piece of progress is handed out once. The poll also
    // restarts the period that isAbandoned measures.
    message.swap(_message);
    _lastPoll = Clock::now();
    return message;
}

bool CompressFolderActivity::isAbandoned() const
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    // The difference is cut to whole seconds before the comparison: 60.9 s becomes 60 and is not
    // yet abandoned, 61 s is.
    return (Clock::now() - _lastPoll) / Poco::Timestamp::resolution() > 60;
}

void CompressFolderActivity::abandonZip()
{
    logger().error("CompressActivity: AbandonZip: Deleting File " + _folderPath + " file " +
                   _zipFileName);
    _activity.stop();
    // A negative abandonWait waits without limit. Otherwise a timeout is swallowed and the
    // deletion goes ahead even if the worker is still busy; on POSIX its open descriptor stays
    // valid after the name is removed.
    if (_options.abandonWait < 0) {
        _activity.join();
    } else if (_activity.isRunning()) {
        try {
            _activity.wait(_options.abandonWait);
        } catch (const Poco::TimeoutException&) {
        }
    }
    deleteArchive();
}

void CompressFolderActivity::run() { doActivity(); }

void CompressFolderActivity::doActivity()
{
    const std::string METHOD = _options.logName + "::doActivity";
    logger().trace("CompressActivity Starting.... " + _folderPath + " file " + _zipFileName);
    try {
        // A stop, the size limit or a caught failure comes back as -1. _complete is set after
        // _fileSize holds the result and a failed archive has been deleted.
        const Poco::Int64 size = compressFolderToZip(_folderPath, _zipFileName, _error);
        _fileSize = static_cast<Poco::Int32>(size);
        if (_fileSize < 0) deleteArchive();
        _complete = true;
        logger().trace("CompressActivity Completed. ");
    } catch (const Poco::Exception& e) {
        logger().error(METHOD + "Exception caught : " + e.message());
        deleteArchive();
    } catch (const Orvane::Exception& e) {
        logger().error(METHOD + "Exception caught : " + e.message());
        deleteArchive();
    } catch (...) {
        logger().error(METHOD + "Unknown Exception caught : ");
        deleteArchive();
    }
}

Poco::Int64 CompressFolderActivity::compressFolderToZip(const std::string& folderPath,
                                                        const std::string& zipFileName,
                                                        std::string& error)
{
    const std::string archive = folderPath + Poco::Path::separator() + zipFileName;
    // The archive is created before the listing starts, so the listing may contain it; that is why
    // zipFileName is skipped below.
    ZipWriter zip(archive);
    setCustomPermissions(archive, false);
    Poco::DirectoryIterator it(folderPath);
    const Poco::DirectoryIterator end;
    _canonicalTop = canonicalPath(folderPath);
    // Seeded with the top folder, so that a link leading back to it is not entered and packed into
    // itself.
    _visited = {_canonicalTop};

    Poco::Int64 total = 0;
    try {
        for (; it != end; ++it) {
            if (_activity.isStopped()) return -1;
            const std::string name = it.name();
            const std::string path = it.path().toString();
            const Poco::File& entry = *it;
            if (!entry.exists()) continue;  // a broken link
            const bool isLink = entry.isLink();
            if (entry.isDirectory()) {
                if (entry.isHidden() || name == zipFileName || !enterFolder(path, isLink)) continue;
                total = recursiveZipFolder(path, zip, total, {name}, error);
                if (total < 0) return -1;
            } else if (entry.isFile()) {
                // Hidden entries and files starting with archivePrefix are left out at this level;
                // recursiveZipFolder does not test for them.
                if (entry.isHidden() || Poco::startsWith(name, _options.archivePrefix) ||
                    name == zipFileName || !isAllowedFile(name) || !linkAllowed(path, isLink))
                    continue;
                // countSize adds the file's size to total, so the difference is this file's own
                // size: 100 before and 140 after gives addFile a limit of 40 bytes.
                const Poco::Int64 before = total;
                if (!countSize(path, total, error)) return -1;
                addFile(zip, path, {}, name, total - before);
            }
        }
        // Writes the zip directory, without which the file is no complete archive. The result is
        // the archive's own size, not the sum held in total.
        const Poco::UInt64 size = zip.close();
        setCustomPermissions(archive, false);
        return static_cast<Poco::Int64>(size);
    } catch (const Poco::Exception& e) {
        logger().error(e.what());
        error = std::string("Error when creating Zip File: ") + e.what();
    } catch (...) {
        error = "Unknown Error when creating Zip File";
    }
    return -1;
}

Poco::Int64 CompressFolderActivity::recursiveZipFolder(const std::string& sourceFolder,
                                                       ZipWriter& zip, Poco::Int64 total,
                                                       const std::vector<std::string>& zipPath,
                                                       std::string& error)
{
    if (_activity.isStopped()) return -1;
    const Poco::File source(sourceFolder);
    if (!source.isDirectory())
        throw Poco::InvalidArgumentException("Not a directory: " + sourceFolder);
    std::vector<std::string> folders = zipPath;
    if (folders.empty()) folders.push_back(Poco::Path(sourceFolder).getFileName());
    try {
        struct stat info;
        if (::stat(sourceFolder.c_str(), &info) != 0) throw Poco::FileException(sourceFolder);
        zip.addDirectory(entryName(folders, std::string()), source.getLastModified(), info.st_mode);
    } catch (const Poco::Exception&) {
        return total;  // the folder is skipped; the running total stays
    }

    for (Poco::DirectoryIterator it(sourceFolder), end; it != end; ++it) {
        if (_activity.isStopped()) return -1;
        const std::string name = it.name();
        const std::string path = it.path().toString();
        const Poco::File& entry = *it;
        if (!entry.exists()) continue;  // a broken link
        const bool isLink = entry.isLink();
        std::vector<std::string> below = folders;
        if (entry.isDirectory()) {
            if (!enterFolder(path, isLink)) continue;
            below.push_back(name);
            total = recursiveZipFolder(path, zip, total, below, error);
            if (total < 0) return -1;
        } else if (entry.isFile()) {
            if (!isAllowedFile(name) || !linkAllowed(path, isLink)) continue;
            const Poco::Int64 before = total;
            if (!countSize(path, total, error)) return -1;
            addFile(zip, path, folders, name, total - before);
        }
        // Devices, pipes and sockets are not files to pack (reading a pipe could block).
    }
    return total;
}

bool CompressFolderActivity::countSize(const std::string& path, Poco::Int64& total,
                                       std::string& error) const
{
    total += static_cast<Poco::Int64>(Poco::File(path).getSize());
    // A total exactly at the limit still passes. Sizes are uncompressed, and a file counts even if
    // addFile then skips it.
    if (total <= SIZE_LIMIT) return true;
    error = "Zip File Download Size of " + readableFileSize(SIZE_LIMIT, 2) + " Exceeded";
    return false;
}

void CompressFolderActivity::addFile(ZipWriter& zip, const std::string& path,
                                     const std::vector<std::string>& folders,
                                     const std::string& name, Poco::Int64 size)
{
    bool added = false;
    try {
        // Opened without blocking, so that a file replaced by a pipe cannot hold the job.
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info;
        // The type is checked again on the open descriptor, since the path may have changed after
        // the listing.
        if (file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode)) {
            ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            // At most the size counted against the limit: a file growing meanwhile is cut.
            added = zip.addFile(file.fd, entryName(folders, name),
                                Poco::Timestamp::fromEpochTime(info.st_mtime), info.st_mode,
                                static_cast<Poco::UInt64>(size));
        }
    } catch (const Poco::Zip::ZipException&) {
        // A name the archive refuses: the file is skipped. A failed archive write is not.
    }
    if (!added) {
        logger().error("Zip Exception Ignoring processing file " + path);
        return;
    }
    // Locked after the packing, so a poll does not wait while a large file is compressed.
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (_options.progress == CompressFolderOptions::Progress::AddingMessages) {
        _message += "<message>Adding ";
        EncodeString(name, _message);
        _message += "</message>";
    } else {
        EncodeString(name, _message);
        _message += "nline_";
    }
}
bool CompressFolderActivity::enterFolder(const std::string& path, bool isLink)
{
    if (!linkAllowed(path, isLink)) return false;
    // Different routes to a folder share one canonical path, so a link a/back that points to a
    // ends here, and a folder reachable twice is packed once.
    const std::string canonical = canonicalPath(path);
    if (canonical.empty() || !_visited.insert(canonical).second) {
        logger().warning("CompressActivity: Skipping folder entered before " + path);
        return false;
    }
    return true;
}

bool CompressFolderActivity::linkAllowed(const std::string& path, bool isLink) const
{
    if (!isLink) return true;
    // The second test refuses a link to the archive being written, which the name check at the top
    // level would miss under another name.
    if (isPathInside(path, _canonicalTop) && canonicalPath(path) != canonicalPath(_fullPath))
        return true;
    logger().warning("CompressActivity: Skipping link to a target outside the folder " + path);
    return false;
}

void CompressFolderActivity::deleteArchive() const
{
    // Called from catch handlers and from abandonZip, so nothing may be thrown from here.
    try {
        Poco::File archive(_fullPath);
        if (archive.exists()) archive.remove();
    } catch (...) {
    }
}

}  // namespace Util
}  // namespace Orvane

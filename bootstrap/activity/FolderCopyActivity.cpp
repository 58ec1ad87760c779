/*
 * Copies a file or a folder tree on a background thread, and looks after copies that do not stop
 * in time. doActivity works out the target, refuses one inside the source, then walks the tree
 * through copyFolder and copyFile, which watch for a stop request. _canonicalSource and _visited
 * belong to the walk and are set before it. The destructor joins without limit; an owner that
 * cannot wait can use stopWithin and pass the copy to FolderCopyKeeper, whose threads join and
 * delete it.
 */
#include "orvane/activity/FolderCopyActivity.h"

#include "orvane/message/Exceptions.h"
#include "orvane/platform/FileCopy.h"
#include "orvane/platform/FileModes.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

Poco::Logger& copyLogger() { return Poco::Logger::get("CopyActivity"); }

/// The path's last component, trailing separators ignored.
std::string lastComponent(const std::string& path)
{
    // Trailing slashes would leave Poco::Path with an empty file name: "/a/docs//" is cut to
    // "/a/docs" and gives "docs". A path of slashes alone gives an empty name.
    const std::string::size_type last = path.find_last_not_of('/');
    if (last == std::string::npos) return std::string();
    return Poco::Path(path.substr(0, last + 1)).getFileName();
}

}  // namespace

std::string FolderCopyActivity::copyTarget(const std::string& source,
                                           const std::string& destination)
{
    Poco::Path target(destination);
    const Poco::File existing(destination);
    // An existing folder, or a destination written with a trailing separator, receives the source
    // under its own name: "/a/docs" to "/b/" gives "/b/docs". Any other destination is taken as
    // the target itself.
    if ((existing.exists() && existing.isDirectory()) || target.isDirectory()) {
        target.makeDirectory();
        target.setFileName(lastComponent(source));
    }
    return target.toString();
}

FolderCopyActivity::FolderCopyActivity(const std::string& sourcePath,
                                       const std::string& destinationPath)
    : _activity(this, &FolderCopyActivity::run),
      _sourcePath(sourcePath),
      _destinationPath(destinationPath)
{
}

FolderCopyActivity::~FolderCopyActivity()
{
    _activity.stop();
    _activity.join();
}

void FolderCopyActivity::run() { doActivity(); }

bool FolderCopyActivity::stopWithin(std::chrono::milliseconds bound)
{
    _activity.stop();
    return _activity.joinFor(bound);
}

void FolderCopyActivity::doActivity()
{
    static const std::string METHOD = "Orvane::Util::FolderCopyActivity::doActivity";
    try {
        copyLogger().trace("FolderCopyActivity Activity Starting ");
        const Poco::File source(_sourcePath);
        if (!source.exists()) return;
        const std::string target = copyTarget(_sourcePath, _destinationPath);
        // A copy into its own source (or onto it) would never end or would truncate it.
        if (isPathInside(target, _sourcePath)) {
            copyLogger().error("FolderCopyActivity Refused: the copy " + target +
                               " would be the source or lie inside it: " + _sourcePath);
            return;
        }
        if (source.isDirectory()) {
            _canonicalSource = canonicalPath(_sourcePath);
            // The source itself counts as entered, so a link back to it is not followed.
            _visited = {_canonicalSource};
            copyFolder(_sourcePath, target);
        } else {
            copyFile(_sourcePath, target);
        }
        // copyFolder and copyFile return quietly on a stop, so the flag has to be asked here;
        // permissions are not set on a copy that was cut short.
        if (_activity.isStopped()) {
            copyLogger().trace("FolderCopyActivity Stopped ");
            return;
        }
        std::string destination;
        addEndingSeparator(_destinationPath, destination);
        setCustomPermissions(destination + lastComponent(_sourcePath), true);
        copyLogger().trace("FolderCopyActivity Done ");
    } catch (const Poco::Exception& e) {
        copyLogger().error(METHOD + "Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        copyLogger().error(METHOD + "Exception caught : " + e.message());
    } catch (...) {
        copyLogger().error(METHOD + "Unknown Exception caught : ");
    }
}

void FolderCopyActivity::copyFolder(const std::string& from, const std::string& to)
{
    Poco::File(to).createDirectories();
    for (Poco::DirectoryIterator it(from), end; it != end && !_activity.isStopped(); ++it) {
        const std::string path = it.path().toString();
        const Poco::File& entry = *it;
        if (!entry.exists() || !linkAllowed(path)) continue;
        const std::string target = Poco::Path(Poco::Path::forDirectory(to), it.name()).toString();
        if (entry.isDirectory()) {
            // Entered folders are remembered by canonical path, which ends link loops and copies a
            // folder reachable by two routes once.
            if (!_visited.insert(canonicalPath(path)).second) {
                copyLogger().warning("FolderCopyActivity: Skipping folder copied before " + path);
                continue;
            }
            copyFolder(path, target);
        } else if (entry.isFile()) {
            copyFile(path, target);
        }
        // Devices, pipes and sockets are not copied (reading a pipe could block).
    }
}

void FolderCopyActivity::copyFile(const std::string& from, const std::string& to)
{
    // Without a sync per file: a data root holds many files.
    if (Platform::copyFileContent(from, to, [this] { return _activity.isStopped(); })) return;
    // A false result can leave a partial file behind, so it is removed; files copied before it
    // stay.
    try {
        Poco::File(to).remove();
    } catch (const Poco::Exception& e) {
        copyLogger().error("FolderCopyActivity: Failed removing the partial copy " + to + ": " +
                           e.message());
    }
}

bool FolderCopyActivity::linkAllowed(const std::string& path) const
{
    // _canonicalSource is set when the source is a folder, which is the one case that leads here
    // through copyFolder.
    if (!Poco::File(path).isLink() || isPathInside(path, _canonicalSource)) return true;
    copyLogger().warning("FolderCopyActivity: Skipping link to a target outside the source " +
                         path);
    return false;
}

namespace {

/// The copies handed to the keeper and the threads that delete them.
class CopyKeeping {
public:
    ~CopyKeeping()
    {
        std::list<std::thread> threads;
        {
            // The threads take _mutex to report their end, so joining them while holding it would
            // deadlock; they are moved out first.
            std::lock_guard<std::mutex> lock(_mutex);
            threads.swap(_threads);
        }
        for (std::thread& thread : threads) thread.join();
    }

    void keep(std::unique_ptr<FolderCopyActivity> copy)
    {
        // The stop is requested at once, and the new thread then waits for the copy's end in place
        // of the caller.
        copy->activity().stop();
        std::lock_guard<std::mutex> lock(_mutex);
        reapLocked();
        ++_held;
        FolderCopyActivity* raw = copy.release();
        _threads.emplace_back([this, raw] {
            raw->activity().join();
            delete raw;
            copyLogger().information("FolderCopyActivity: A copy held past its stop bound ended");
            // Reported after the delete, so held() counts copies not yet destroyed. A thread
            // cannot join itself, so it leaves its id for the next keep() to find.
            std::lock_guard<std::mutex> lock(_mutex);
            --_held;
            _ended.push_back(std::this_thread::get_id());
        });
    }

    std::size_t held()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _held;
    }

private:
    /// Joins the threads whose copy has been deleted.
    void reapLocked()
    {
        // Joining under _mutex is brief: a thread adds its id in its last locked step, so all that
        // remains is its return. The id of an unjoined thread is not reused, so a match is exact.
        for (const std::thread::id& id : _ended) {
            for (auto it = _threads.begin(); it != _threads.end(); ++it) {
                if (it->get_id() != id) continue;
                it->join();
                _threads.erase(it);
                break;
            }
        }
        _ended.clear();
    }

    std::mutex _mutex;
    std::list<std::thread> _threads;
    std::vector<std::thread::id> _ended;
    std::size_t _held = 0;
};

CopyKeeping& copyKeeping()
{
    // Destroyed at normal program exit, where its destructor waits for the copies still held.
    static CopyKeeping keeping;
    return keeping;
}

}  // namespace

void FolderCopyKeeper::keep(std::unique_ptr<FolderCopyActivity> copy)
{
    if (copy) copyKeeping().keep(std::move(copy));
}

std::size_t FolderCopyKeeper::held() { return copyKeeping().held(); }

}  // namespace Util
}  // namespace Orvane

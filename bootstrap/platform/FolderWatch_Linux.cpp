/*
 * Watches one folder, and the folders below it when recursive, through inotify, and tells a
 * waiting caller that something changed but not what. arm() opens the inotify descriptor and fills
 * the map from watch descriptors to paths; wait() polls that descriptor beside an eventfd, and
 * every event read passes through handle(), which also keeps the map in step with the tree. When
 * the watched folder itself goes away the watch ends, wait() returns FAILED, and arm() has to be
 * called again.
 */
#include "orvane/platform/FolderWatch.h"

#include "FolderWalk_Linux.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Platform {

namespace {

/// Names created, deleted or moved, writes, and the watched folder itself going away.
const uint32_t kFolderWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                  IN_EXCL_UNLINK;

}  // namespace

class FolderWatch::Impl {
public:
    Impl(const std::string& path, bool recursive)
        : _path(path), _recursive(recursive), _inotify(-1), _wake(-1), _root(-1), _error(0)
    {
        _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wake < 0) throw Poco::SystemException("eventfd", errno);
    }
    ~Impl()
    {
        closeWatch();
        ::close(_wake);
    }

    bool arm()
    {
        closeWatch();
        _error = 0;
        _inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (_inotify < 0) {
            _error = errno;
            return false;
        }
        std::string root = _path;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        _root = addWatch(root);
        if (_root < 0) {
            // Saved before closeWatch(), whose close() may overwrite errno.
            _error = errno;
            closeWatch();
            return false;
        }
        if (_recursive) addBelow(root);
        return true;
    }

    bool armed() const { return _inotify >= 0 && _root >= 0; }
    int error() const { return _error; }
    std::size_t watchedFolders() const { return _folders.size(); }
    const std::string& path() const { return _path; }

    Result wait(long timeoutMs)
    {
        for (;;) {
            // Without an armed watch only the eventfd is polled, so the wait ends by wake(),
            // timeout or failure.
            pollfd fds[2] = {{_wake, POLLIN, 0}, {_inotify, POLLIN, 0}};
            const nfds_t count = _inotify >= 0 ? 2 : 1;
            // Any negative value waits without limit; a long beyond poll's int is capped, so
            // 3000000000 becomes 2147483647 ms.
            const int timeout =
                timeoutMs < 0 ? -1 : static_cast<int>(std::min<long>(timeoutMs, INT_MAX));
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                _error = errno;
                return FAILED;
            }
            if (ready == 0) return TIMEOUT;
            // A wake goes before folder events, which stay queued in inotify for the next wait.
            // Reading resets the counter, so several wakes before one wait give a single WOKEN.
            if (fds[0].revents) {
                uint64_t value;
                while (::read(_wake, &value, sizeof value) > 0) {
                }
                return WOKEN;
            }
            bool changed = false;
            if (!readEvents(changed)) return FAILED;
            // Losing the root sets `changed` too, but is reported as FAILED, and error() is not
            // updated for it.
            if (!armed()) return FAILED;
            if (changed) return CHANGED;
        }
    }

    // Uses only the eventfd, which lives from constructor to destructor, so a wake sent before
    // wait() or across a new arm() is kept.
    void wake()
    {
        const uint64_t one = 1;
        ssize_t written = ::write(_wake, &one, sizeof one);
        (void)written;  // a full counter already wakes the waiter
    }

private:
    int addWatch(const std::string& folder)
    {
        const int wd = inotify_add_watch(_inotify, folder.c_str(), kFolderWatchMask);
        // inotify returns the same descriptor for a folder already watched, so a folder moved
        // within the tree gets its new path here.
        if (wd >= 0) _folders[wd] = folder;
        return wd;
    }

    /// Watches every folder below `folder` (symbolic links are not followed).
    void addBelow(const std::string& folder)
    {
        // Each folder is watched before it is listed, so a subfolder made meanwhile shows up in
        // the listing or as an event.
        walkFoldersBelow(folder, [this](const std::string& child) { return addWatch(child) >= 0; });
    }

    /// Takes every waiting event; false when reading fails.
    bool readEvents(bool& changed)
    {
        alignas(inotify_event) char buffer[16384];
        // handle() may close the watch in the middle of a batch; the descriptor is then -1 and the
        // loop ends.
        while (_inotify >= 0) {
            const ssize_t length = ::read(_inotify, buffer, sizeof buffer);
            if (length < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return true;
                _error = errno;
                return false;
            }
            if (length == 0) return true;
            for (ssize_t at = 0; at < length;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: a 16-byte header with a padded name of 16 bytes moves
                // `at` on by 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event, changed);
            }
        }
        return true;
    }

    void handle(const inotify_event& event, bool& changed)
    {
        // The kernel dropped events, so a change is assumed.
        if (event.mask & IN_Q_OVERFLOW) {
            changed = true;
            return;
        }
        if (event.mask & IN_IGNORED) {
            _folders.erase(event.wd);
            if (event.wd == _root) _root = -1;
            return;
        }
        if (event.wd == _root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            changed = true;
            closeWatch();
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return;  // told by its parent
        changed = true;
        if (_recursive && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) &&
            event.len > 0) {
            auto parent = _folders.find(event.wd);
            // Empty after closeWatch(), so events left in the buffer add no watches.
            if (parent == _folders.end()) return;
            const std::string child = parent->second + "/" + event.name;
            if (addWatch(child) >= 0) addBelow(child);
        }
    }

    // Closing the descriptor drops all its kernel watches at once. `_error` is left alone so that
    // a failed arm() can still report it.
    void closeWatch()
    {
        if (_inotify >= 0) ::close(_inotify);
        _inotify = -1;
        _root = -1;
        _folders.clear();
    }

    const std::string _path;
    const bool _recursive;
    int _inotify;
    int _wake;
    int _root;
    int _error;
    std::unordered_map<int, std::string> _folders;
};

FolderWatch::FolderWatch(const std::string& path, bool recursive) : _impl(new Impl(path, recursive))
{
}

FolderWatch::~FolderWatch() = default;

bool FolderWatch::arm() { return _impl->arm(); }
bool FolderWatch::armed() const { return _impl->armed(); }
int FolderWatch::error() const { return _impl->error(); }
std::size_t FolderWatch::watchedFolders() const { return _impl->watchedFolders(); }
FolderWatch::Result FolderWatch::wait(long timeoutMs) { return _impl->wait(timeoutMs); }
void FolderWatch::wake() { _impl->wake(); }
const std::string& FolderWatch::path() const { return _impl->path(); }

}  // namespace Platform
}  // namespace Orvane

#include "orvane/platform/FolderWatchSet.h"

#include "FolderWalk_Linux.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

/// Names created, deleted or moved, and a watched folder itself going away; no writes.
const uint32_t kWatchSetNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
/// Folders below an armed folder: symbolic links are not followed.
const uint32_t kWatchSetBelow = kWatchSetNames | IN_DONT_FOLLOW;

}  // namespace

class FolderWatchSet::Impl {
public:
    Impl() : _wake(-1)
    {
        _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wake < 0) throw Poco::SystemException("eventfd", errno);
    }
    ~Impl()
    {
        closeState();
        ::close(_wake);
    }

    std::map<std::string, int> arm(const std::set<std::string>& folders)
    {
        // The new watch is complete before the former one is read a last time and closed, so
        // that no change between the two is lost (one seen by both counts once).
        State next;
        std::map<std::string, int> failed;
        next.fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (next.fd < 0) {
            const int error = errno;
            for (const std::string& folder : folders) failed[folder] = error;
        } else {
            for (const std::string& folder : folders) {
                std::string path = folder;
                while (path.size() > 1 && path.back() == '/') path.pop_back();
                const int index = static_cast<int>(next.roots.size());
                const int wd = addWatch(next, path, kWatchSetNames, index);
                if (wd < 0) {
                    failed[folder] = errno;
                    continue;
                }
                next.roots.push_back(folder);
                next.tops.push_back(wd);
                addBelow(next, path, wd);
            }
        }
        std::set<int> roots;
        if (_state.fd >= 0) readEvents(_state, roots);
        for (int index : roots) {
            const std::string& folder = _state.roots[static_cast<std::size_t>(index)];
            if (folders.count(folder) != 0 && failed.count(folder) == 0) _pending.insert(folder);
        }
        closeState();
        _state = std::move(next);
        return failed;
    }

    void disarm()
    {
        closeState();
        _pending.clear();
    }

    void closeState()
    {
        if (_state.fd >= 0) ::close(_state.fd);
        _state = State();
    }

    std::set<std::string> armedFolders() const
    {
        std::set<std::string> armed;
        for (std::size_t i = 0; i < _state.roots.size(); ++i)
            if (_state.tops[i] >= 0) armed.insert(_state.roots[i]);
        return armed;
    }

    std::size_t watchedFolders() const { return _state.watches.size(); }

    Result wait(std::set<std::string>& changed, long timeoutMs)
    {
        changed.clear();
        for (;;) {
            pollfd fds[2] = {{_wake, POLLIN, 0}, {_state.fd, POLLIN, 0}};
            const nfds_t count = _state.fd >= 0 ? 2 : 1;
            const int timeout = !_pending.empty() ? 0
                                : timeoutMs < 0
                                    ? -1
                                    : static_cast<int>(std::min<long>(timeoutMs, INT_MAX));
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return FAILED;
            }
            if (fds[0].revents) {
                uint64_t value;
                while (::read(_wake, &value, sizeof value) > 0) {
                }
                return WOKEN;
            }
            std::set<int> roots;
            if (ready > 0 && !readEvents(_state, roots)) return FAILED;
            changed.swap(_pending);
            for (int index : roots) changed.insert(_state.roots[static_cast<std::size_t>(index)]);
            if (!changed.empty()) return CHANGED;
            if (ready == 0) return TIMEOUT;
        }
    }

    void wake()
    {
        const uint64_t one = 1;
        ssize_t written = ::write(_wake, &one, sizeof one);
        (void)written;  // a full counter already wakes the waiter
    }

private:
    /// One watch of the system: its folder and the armed folders it lies below.
    struct Watch {
        std::string path;
        std::set<int> roots;
    };
    /// One armed watch: its descriptor, the armed folders and the system's watches.
    struct State {
        int fd = -1;
        std::vector<std::string> roots;  ///< armed folders as given, by index
        std::vector<int> tops;           ///< each armed folder's own watch (-1: gone)
        std::unordered_map<int, Watch> watches;
    };

    static int addWatch(State& state, const std::string& path, uint32_t mask, int root)
    {
        const int wd = inotify_add_watch(state.fd, path.c_str(), mask);
        if (wd < 0) return wd;
        Watch& watch = state.watches[wd];
        if (watch.path.empty()) watch.path = path;
        watch.roots.insert(root);
        return wd;
    }

    /// Watches every folder below `folder` (symbolic links are not followed) for the armed
    /// folders of the watch `parent`.
    static void addBelow(State& state, const std::string& folder, int parent)
    {
        const std::set<int> roots = state.watches[parent].roots;
        walkFoldersBelow(folder, [&state, &roots](const std::string& child) {
            bool added = false;
            for (int root : roots)
                added = addWatch(state, child, kWatchSetBelow, root) >= 0 || added;
            return added;
        });
    }

    /// Takes every waiting event, adding the armed folders they concern; false when reading
    /// fails.
    static bool readEvents(State& state, std::set<int>& roots)
    {
        alignas(inotify_event) char buffer[16384];
        while (state.fd >= 0) {
            const ssize_t length = ::read(state.fd, buffer, sizeof buffer);
            if (length < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN;
            }
            if (length == 0) return true;
            for (ssize_t at = 0; at < length;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(state, *event, roots);
            }
        }
        return true;
    }

    static void handle(State& state, const inotify_event& event, std::set<int>& roots)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            for (std::size_t i = 0; i < state.roots.size(); ++i)
                if (state.tops[i] >= 0) roots.insert(static_cast<int>(i));
            return;
        }
        auto found = state.watches.find(event.wd);
        if (found == state.watches.end()) return;
        if (event.mask & IN_IGNORED) {
            state.watches.erase(found);
            for (int& top : state.tops)
                if (top == event.wd) top = -1;
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // An armed folder that goes away changes once and is watched no more; a folder
            // below one is told of by its parent.
            for (std::size_t i = 0; i < state.tops.size(); ++i) {
                if (state.tops[i] != event.wd) continue;
                roots.insert(static_cast<int>(i));
                forget(state, static_cast<int>(i));
            }
            return;
        }
        roots.insert(found->second.roots.begin(), found->second.roots.end());
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0) {
            const std::string child = found->second.path + "/" + event.name;
            const std::set<int> owners = found->second.roots;
            int wd = -1;
            for (int root : owners) wd = std::max(wd, addWatch(state, child, kWatchSetBelow, root));
            if (wd >= 0) addBelow(state, child, wd);
        }
    }

    /// Drops the armed folder `root` from every watch; watches left without one go.
    static void forget(State& state, int root)
    {
        state.tops[static_cast<std::size_t>(root)] = -1;
        for (auto it = state.watches.begin(); it != state.watches.end();) {
            it->second.roots.erase(root);
            if (it->second.roots.empty()) {
                inotify_rm_watch(state.fd, it->first);
                it = state.watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    int _wake;
    State _state;
    std::set<std::string> _pending;  ///< changes read from a former watch, not yet told
};

FolderWatchSet::FolderWatchSet() : _impl(new Impl) {}

FolderWatchSet::~FolderWatchSet() = default;

std::map<std::string, int> FolderWatchSet::arm(const std::set<std::string>& folders)
{
    return _impl->arm(folders);
}
void FolderWatchSet::disarm() { _impl->disarm(); }
std::set<std::string> FolderWatchSet::armedFolders() const { return _impl->armedFolders(); }
std::size_t FolderWatchSet::watchedFolders() const { return _impl->watchedFolders(); }
FolderWatchSet::Result FolderWatchSet::wait(std::set<std::string>& changed, long timeoutMs)
{
    return _impl->wait(changed, timeoutMs);
}
void FolderWatchSet::wake() { _impl->wake(); }

}  // namespace Platform
}  // namespace Orvane

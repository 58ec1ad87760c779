#pragma once
// CacheActivity: computes the thumbnails and view images of a list of pictures ahead.

#include "orvane/message/Message.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Cache {

/// Takes the pictures of a list one after the other on a thread of its own: for each it
/// stores the thumbnail (edge x edge) and the view image (width x height) in the cache of
/// the picture's folder, unless they are stored there for the file's current modification
/// time, and posts an "imageprecache" progress message to "portico" (row "PORTICO":
/// IMAGEPATH, SHAREID, THUMBSIZE, VIEWSIZEWIDTH, VIEWSIZEHEIGHT, and IMAGESIZE 0 when the
/// picture was not cached), stamped as the system's own (source, role and location 100).
/// A stop takes effect after the current picture. The thread runs this library's code:
/// join() (and the destructor, which stops first) returns only once that thread has ended,
/// so that the library may be unloaded afterwards.
class CacheActivity {
public:
    typedef std::shared_ptr<const std::vector<std::string>> PathList;

    /// Keeps the list and the sizes; does not start.
    CacheActivity(PathList list, int shareID, int thumbSize, int viewWidth, int viewHeight);
    /// Stops and joins.
    ~CacheActivity();
    CacheActivity(const CacheActivity&) = delete;
    CacheActivity& operator=(const CacheActivity&) = delete;

    /// Starts the work (once; later calls do nothing). Throws std::system_error when no
    /// thread can be started; the activity then counts as finished.
    void start();
    /// Asks the work to end after its current picture; returns at once.
    void stop();
    /// True once a stop was asked.
    bool isStopped() const { return _stopped; }
    /// True from start() until the work has ended.
    bool isRunning() const { return _running; }
    /// Waits until the work's thread has ended; at once when it never started.
    void join();

private:
    void doActivity();
    void cacheImage(const std::string& path, int shareID);
    void postMessage(const Data::MessagePtr& message);

    const PathList _list;
    const int _shareID;
    const int _thumbSize;
    const int _viewWidth;
    const int _viewHeight;
    std::atomic<bool> _stopped;
    std::atomic<bool> _running;
    std::mutex _joining;
    std::thread _thread;
};

}  // namespace Cache
}  // namespace Orvane

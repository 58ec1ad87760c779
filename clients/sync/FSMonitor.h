#pragma once
// FSMonitor: wakes the sync worker when something changes below the sync folder.

#include "SyncWorkQueue.h"

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/platform/FolderWatch.h"
#include "orvane/util/JoinableThread.h"

#include <Poco/Event.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

/// A thread ("Sync") that watches the sync folder and its whole tree for names created,
/// deleted or moved and for writes, and then puts one DirChangeNotification into the
/// worker's queue when the queue is empty (a burst of changes makes one notification).
/// A folder that cannot be watched is tried again every 5 seconds until stop(). Logs on
/// "FSMonitor"; start and stop on "Sync".
class FSMonitor : public Poco::Runnable {
public:
    /// The pause between attempts to watch a folder that cannot be watched.
    static const long kRetryMs = 5000;

    FSMonitor(const std::string& path, SyncWorkQueue& queue);
    /// Stops the thread when it runs.
    ~FSMonitor() override;
    FSMonitor(const FSMonitor&) = delete;
    FSMonitor& operator=(const FSMonitor&) = delete;

    /// Starts the thread and waits until it runs; false when it cannot be started.
    bool start();
    /// Ends the wait and joins the thread; always true.
    bool stop();
    /// Waits up to `milliseconds` until the folder is watched; true when it is.
    bool waitArmed(long milliseconds);

    void run() override;
    /// The watch loop.
    void process();

private:
    Util::JoinableThread _thread;
    Poco::Event _startedEvent;
    std::atomic<bool> _stopRequested;
    const std::string _path;
    std::unique_ptr<Platform::FolderWatch> _watch;
    SyncWorkQueue& _queue;
    Util::InterruptibleWait _retryPause;
    Poco::Event _armedEvent;
};

}  // namespace Sync
}  // namespace Orvane

#pragma once
// ClientControl: the jobs that start, stop and configure the embedded client, run off the
// handlers' thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Orvane {
namespace SyncServer {

/// Runs posted jobs one at a time, in the order posted, on a thread of its own (started with
/// the first job). Stopping the embedded client waits for its worker, and the worker may be
/// waiting for a reply of this plug-in, which its handlers' thread gives: that thread only
/// posts. stop() and the destructor run what was posted and end the thread.
class ClientControl {
public:
    ClientControl() = default;
    ~ClientControl();
    ClientControl(const ClientControl&) = delete;
    ClientControl& operator=(const ClientControl&) = delete;

    /// Queues `job`; returns at once. A job's exception is swallowed.
    void post(std::function<void()> job);
    /// Returns once every job posted before the call has run.
    void drain();
    /// Runs what was posted and ends the thread (a later post starts another). The thread's
    /// own state (the TLS library's, among others) goes with it.
    void stop();

private:
    void run();

    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _jobs;
    bool _running = false;  ///< a job is under way
    bool _closing = false;
    std::thread _thread;
};

}  // namespace SyncServer
}  // namespace Orvane

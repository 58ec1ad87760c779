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
/// posts.
///
/// stop() and the destructor end the thread. Once a stop has begun, a post is refused until
/// it returns; a job accepted before it began runs before it returns. So no job runs after a
/// stop that began after its post returned, and the thread never ends while jobs wait.
class ClientControl {
public:
    /// `stopping`, when given, is called by stop() once posts are refused, before it waits
    /// for the thread (a test holds a stop there).
    explicit ClientControl(std::function<void()> stopping = {});
    ~ClientControl();
    ClientControl(const ClientControl&) = delete;
    ClientControl& operator=(const ClientControl&) = delete;

    /// Queues `job` and returns at once: true. False, and `job` dropped, while a stop runs.
    /// A job's exception is swallowed.
    bool post(std::function<void()> job);
    /// Returns once every job posted before the call has run.
    void drain();
    /// Refuses posts, runs what was accepted, ends the thread and returns; a later post
    /// starts another thread. The thread's own state (the TLS library's, among others) goes
    /// with it. One stop runs at a time.
    void stop();

private:
    void run();

    std::function<void()> _stoppingHook;
    std::mutex _stopMutex;  ///< held through a whole stop
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _jobs;
    bool _running = false;   ///< a job is under way
    bool _stopping = false;  ///< a stop runs: posts are refused and the thread ends when idle
    /// The thread while it takes jobs; a stop takes it over as it sets `_stopping`, so a post
    /// finds it empty only when no thread is left to run its job.
    std::thread _thread;
};

}  // namespace SyncServer
}  // namespace Orvane

#pragma once
// AsyncLogChannel: hands log messages to another channel on a writer thread of its own.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Orvane {
namespace Misc {

/// The asynchronous channel of the runner's logging. `log` queues a copy of the message and
/// returns; the writer thread passes the copies to the target in order. The queue owns each
/// copy until the writer takes it out under the lock, so a message is never shared between
/// the thread that logged it and the writer.
class AsyncLogChannel : public Poco::Channel {
public:
    /// A closed channel that writes to `target`.
    explicit AsyncLogChannel(Poco::AutoPtr<Poco::Channel> target);

    /// Opens the target and starts the writer thread (once).
    void open() override;
    /// Writes everything still queued, stops the writer thread and closes the target. A
    /// message logged afterwards opens the channel again.
    void close() override;
    /// Queues a copy of `msg` (opening the channel when it is closed). Never throws for the
    /// target: what the target throws is dropped on the writer thread.
    void log(const Poco::Message& msg) override;

protected:
    ~AsyncLogChannel() override;

private:
    void run();

    Poco::AutoPtr<Poco::Channel> _target;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Poco::Message> _queue;
    std::thread _writer;
    bool _stopping = false;
    std::mutex _openMutex;  ///< serialises open and close
};

}  // namespace Misc
}  // namespace Orvane

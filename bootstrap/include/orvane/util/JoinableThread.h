#pragma once
// A thread that its owner joins whenever it was started, also when it has already returned:
// the join orders the thread's last work before whatever the owner does next (releasing what
// the thread used). Poco::Thread::isRunning turns false before the thread's last steps, so
// "join if running" would free state under a thread that is just leaving.

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <string>

namespace Orvane {
namespace Util {

class JoinableThread {
public:
    explicit JoinableThread(const std::string& name = std::string()) : m_thread(name) {}
    ~JoinableThread() { join(); }
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    /// Names the thread for the ones started from now on.
    void setName(const std::string& name) { m_thread.setName(name); }

    /// Starts `target` on the thread; the owner joins it before starting it again.
    void start(Poco::Runnable& target)
    {
        m_thread.start(target);
        m_started = true;
    }

    /// Waits for the thread's end when it was started; does nothing otherwise.
    void join()
    {
        if (!m_started) return;
        m_thread.join();
        m_started = false;
    }

    /// True from `start` until `join`: set and cleared by the owner's thread only.
    bool started() const { return m_started; }

private:
    Poco::Thread m_thread;
    bool m_started = false;
};

}  // namespace Util
}  // namespace Orvane

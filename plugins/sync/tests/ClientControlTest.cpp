#include "ClientControl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::SyncServer::ClientControl;

// A stop of the embedded client can take long: whoever posts it goes on at once, and what
// was posted runs in order on the control's own thread.
TEST(ClientControl, JobsRunInOrderOffThePostersThreadAndAPostNeverWaits)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<int> order;
    std::thread::id ranOn;
    {
        ClientControl control;
        control.post([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ranOn = std::this_thread::get_id();
            released.wait(lock, [&] { return release; });
            order.push_back(1);
        });
        // Posted while the first job is held.
        control.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(2);
        });
        control.post([] { throw std::runtime_error("a failing job"); });
        control.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(3);
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(order.empty());
            release = true;
        }
        released.notify_all();
        control.drain();
        EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
        EXPECT_NE(std::this_thread::get_id(), ranOn);
        // What is still queued when the control goes runs first.
        control.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(4);
        });
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order);
}

// drain() returns once what was posted before it has run, whatever the control's state.
TEST(ClientControl, DrainReturnsOnceEveryJobPostedBeforeItHasRun)
{
    struct Case {
        const char* what;
        bool stoppedFirst;  // stop() ran before the posts
        int jobs;
        bool throwing;  // the first job throws
    };
    const Case cases[] = {
        {"nothing posted", false, 0, false},
        {"jobs posted", false, 3, false},
        {"a job that throws among them", false, 3, true},
        {"jobs posted after a stop", true, 3, false},
        {"nothing posted after a stop", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientControl control;
        if (c.stoppedFirst) {
            EXPECT_TRUE(control.post([] {}));
            control.stop();
        }
        std::mutex mutex;
        int ran = 0;
        for (int i = 0; i < c.jobs; ++i) {
            EXPECT_TRUE(control.post([&, i] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++ran;
                }
                if (c.throwing && i == 0) throw std::runtime_error("a failing job");
            }));
        }
        control.drain();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(c.jobs, ran);
    }
}

/// A one-time signal between two threads.
class Latch {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _open = true;
        }
        _opened.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _opened.wait(lock, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _opened;
    bool _open = false;
};

// Held at the point where a stop has begun: a post then is refused and never runs, one
// accepted before runs before the stop returns, and a post after it starts a thread anew.
TEST(ClientControl, APostOnceAStopHasBegunIsRefusedAndOneBeforeRunsBeforeItReturns)
{
    Latch stopBegun;
    Latch jobMayEnd;
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    };
    ClientControl control([&] { stopBegun.open(); });
    ASSERT_TRUE(control.post([&] {
        jobMayEnd.wait();
        note("held job");
    }));
    ASSERT_TRUE(control.post([&] { note("accepted before the stop"); }));
    std::thread stopper([&] {
        control.stop();
        note("stop returned");
    });
    stopBegun.wait();
    EXPECT_FALSE(control.post([&] { note("posted during the stop"); }));
    jobMayEnd.open();
    stopper.join();
    EXPECT_TRUE(control.post([&] { note("posted after the stop"); }));
    control.drain();
    EXPECT_EQ((std::vector<std::string>{"held job", "accepted before the stop", "stop returned",
                                        "posted after the stop"}),
              events);
}

}  // namespace

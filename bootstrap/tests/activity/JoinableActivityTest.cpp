// Joining an activity: the owner may delete it as soon as join() returns.

#include "orvane/activity/JoinableActivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using Orvane::Util::JoinableActivity;

namespace {

/// A job that waits until the test opens it.
class GatedJob {
public:
    GatedJob() : activity(this, &GatedJob::work) {}

    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

    std::atomic<int> runs{0};
    JoinableActivity<GatedJob> activity;

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _open; });
        ++runs;
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

struct QuickJob {
    QuickJob() : activity(this, &QuickJob::work) {}
    void work() { ++runs; }
    std::atomic<int> runs{0};
    JoinableActivity<QuickJob> activity;
};

}  // namespace

TEST(JoinableActivityTest, JoinWaitsForTheJob)
{
    GatedJob job;
    job.activity.join();  // never started: at once
    job.activity.start();
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        job.activity.join();
        joined = true;
    });
    EXPECT_FALSE(joined);
    job.open();
    joiner.join();
    EXPECT_TRUE(joined);
    EXPECT_EQ(1, job.runs);
    EXPECT_FALSE(job.activity.isRunning());
}

TEST(JoinableActivityTest, DeletedAsSoonAsItNoLongerRuns)
{
    // Deleting right after the running flag clears is where Poco's wait() falls short; run
    // under ThreadSanitizer or AddressSanitizer this shows any use after the deletion.
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<QuickJob> job(new QuickJob());
        job->activity.start();
        while (job->activity.isRunning()) std::this_thread::yield();
        EXPECT_EQ(1, job->runs);
        job.reset();
    }
}

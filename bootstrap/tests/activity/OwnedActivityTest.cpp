#include "orvane/activity/CompressFolderActivity.h"
#include "orvane/activity/FolderCopyActivity.h"
#include "orvane/activity/OwnedActivity.h"

#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

using namespace Orvane;
using Orvane::Test::CapturedLog;
using Orvane::Test::TempDir;

namespace {

/// Marks the thread that calls touch(): `ended` becomes true when that thread ends (its
/// thread-local objects are destroyed on the way out, before a join can return).
class ThreadEnd {
public:
    void touch()
    {
        thread_local Marker marker;
        marker.ended = &_ended;
    }
    bool ended() const { return _ended; }

private:
    struct Marker {
        std::atomic<bool>* ended = nullptr;
        ~Marker()
        {
            if (ended) *ended = true;
        }
    };
    std::atomic<bool> _ended{false};
};

/// A job that runs `body`.
struct Job {
    std::function<void()> body;
    void run() { body(); }
};

}  // namespace

// Deleting an activity right after its wait must not free what its worker still uses: the
// wait returns only once the job's thread has ended.
TEST(OwnedActivityTest, WaitReturnsOnlyOnceTheJobThreadHasEnded)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("a.txt"), "alpha");
    for (int round = 0; round < 20; ++round) {
        {
            ThreadEnd end;
            CapturedLog log("CopyActivity", [&end](const Poco::Message&) { end.touch(); });
            auto job = std::make_unique<Util::FolderCopyActivity>(dir.file("a.txt"),
                                                                  dir.file("copy.txt"));
            job->activity().start();
            job->activity().wait();
            EXPECT_TRUE(end.ended()) << "FolderCopyActivity, round " << round;
            job.reset();
        }
        {
            ThreadEnd end;
            CapturedLog log("CompressActivity", [&end](const Poco::Message&) { end.touch(); });
            auto job = std::make_unique<Util::CompressFolderActivity>(dir.path(),
                                                                      "Orvane_Zip_1.zip");
            job->activity().start();
            job->activity().wait();
            EXPECT_TRUE(end.ended()) << "CompressFolderActivity, round " << round;
            EXPECT_TRUE(job->isComplete());
            job.reset();
        }
    }
}

TEST(OwnedActivityTest, StartsAgainAfterAnEndAndTimesOutAWaitForARunningJob)
{
    Job job;
    Util::OwnedActivity<Job> activity(&job, &Job::run, "TestActivity");
    EXPECT_FALSE(activity.isRunning());
    activity.wait();  // never started: at once
    activity.wait(0);

    Orvane::Test::Gate gate;
    int runs = 0;
    job.body = [&] {
        ++runs;
        gate.pass();
    };
    activity.start();
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_TRUE(activity.isRunning());
    activity.start();  // running: nothing
    EXPECT_THROW(activity.wait(1), Poco::TimeoutException);
    activity.stop();
    EXPECT_TRUE(activity.isStopped());
    gate.open();
    activity.wait();
    EXPECT_FALSE(activity.isRunning());
    EXPECT_EQ(1, runs);

    // A new run clears the stop; a job that throws still ends its run.
    job.body = [&] {
        ++runs;
        throw Poco::IOException("thrown by the job");
    };
    activity.start();
    EXPECT_FALSE(activity.isStopped());
    activity.wait(static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Orvane::Test::SAFETY_WAIT).count()));
    EXPECT_FALSE(activity.isRunning());
    EXPECT_EQ(2, runs);
}

// The owners of the jobs delete them as soon as they no longer run: nothing of the job's
// thread may touch the object after that. Run under ThreadSanitizer (the activity suite
// is), a use after the deletion shows.

#include "orvane/activity/CompressFolderActivity.h"
#include "orvane/activity/FolderCopyActivity.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace Orvane;
using Orvane::Test::TempDir;

namespace {

/// Starts the job, waits until it no longer runs, and deletes it at once.
template <class Job>
void runAndDelete(std::unique_ptr<Job> job)
{
    job->activity().start();
    while (job->activity().isRunning()) std::this_thread::yield();
    job.reset();
}

}  // namespace

TEST(ActivityDeletionTest, JobsAreDeletedAsSoonAsTheyNoLongerRun)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("a.txt"), "alpha");
    for (int round = 0; round < 100; ++round) {
        runAndDelete(std::unique_ptr<Util::FolderCopyActivity>(
            new Util::FolderCopyActivity(dir.file("a.txt"), dir.file("copy.txt"))));
        runAndDelete(std::unique_ptr<Util::CompressFolderActivity>(
            new Util::CompressFolderActivity(dir.path(), "Orvane_Zip_1.zip")));
    }
    EXPECT_EQ("alpha", Orvane::Test::readFile(dir.file("copy.txt")));
}

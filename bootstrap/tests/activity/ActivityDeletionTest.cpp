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

/// Starts the job, waits for it, and deletes it at once; with `spin`, waits by polling the
/// running state instead.
template <class Job>
void runAndDelete(std::unique_ptr<Job> job, bool spin)
{
    job->activity().start();
    if (spin) {
        while (job->activity().isRunning()) std::this_thread::yield();
    } else {
        job->activity().wait();
    }
    job.reset();
}

}  // namespace

TEST(ActivityDeletionTest, JobsAreDeletedAsSoonAsTheyNoLongerRun)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("a.txt"), "alpha");
    for (int round = 0; round < 100; ++round) {
        const bool spin = round % 2 == 1;
        runAndDelete(std::unique_ptr<Util::FolderCopyActivity>(
                         new Util::FolderCopyActivity(dir.file("a.txt"), dir.file("copy.txt"))),
                     spin);
        runAndDelete(std::unique_ptr<Util::CompressFolderActivity>(
                         new Util::CompressFolderActivity(dir.path(), "Orvane_Zip_1.zip")),
                     spin);
    }
    EXPECT_EQ("alpha", Orvane::Test::readFile(dir.file("copy.txt")));
}

/*
 * Runs the folder monitor on a real temporary folder and checks which changes put a notification
 * in its work queue. A test starts the monitor, waits until its watches are armed, changes
 * something on disk and then polls the queue. Where a notification is already waiting, the
 * captured log shows that a further change was seen. The missing-folder test swaps the
 * process-wide wait source so that retries come quickly and can be counted.
 */
#include "clients/sync/FSMonitor.h"

#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

using Orvane::Sync::FSMonitor;
using Orvane::Sync::SyncWorkQueue;

// In milliseconds; Poco's stopwatch counts microseconds, hence the factor 1000 in the loops: 5000
// becomes 5,000,000, or five seconds.
const long kMonitorPatienceMs = 5000;

class FolderMonitorTest : public ::testing::Test {
protected:
    FolderMonitorTest() : log("FSMonitor"), monitor(dir.path(), queue) {}
    // Runs before the members are destroyed, so the monitor has been stopped while its queue and
    // folder still exist.
    ~FolderMonitorTest() override { monitor.stop(); }

    // Waiting for the watches matters, as a change made before they are armed could go unseen. A
    // failed ASSERT here leaves this helper but not the calling test.
    void startWatching()
    {
        ASSERT_TRUE(monitor.start());
        ASSERT_TRUE(monitor.waitArmed(kMonitorPatienceMs));
    }

    /// Waits (a little at a time) until the queue holds a notification; takes it.
    bool notified()
    {
        Poco::Stopwatch watch;
        watch.start();
        while (queue.size() == 0 && watch.elapsed() < kMonitorPatienceMs * 1000)
            Poco::Thread::sleep(5);
        const bool any = queue.size() > 0;
        // Empties the queue, so the next call waits for a fresh notification instead of finding
        // the old one.
        queue.clear();
        return any;
    }

    int changeLines() const
    {
        int count = 0;
        for (const auto& line : log.lines()) count += line.text == ">> FS Change Detected >>";
        return count;
    }

    void write(const std::string& path, const std::string& text, bool append = false)
    {
        std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
        out << text;
    }

    // The order of these members matters: the monitor is built from the folder and the queue, so
    // it is declared last, created last and destroyed first.
    Orvane::Test::TempDir dir;
    Orvane::Test::CapturedLog log;
    SyncWorkQueue queue;
    FSMonitor monitor;
};

TEST_F(FolderMonitorTest, ChangesAnywhereBelowTheFolderWakeTheWorker)
{
    // Nothing below "later" exists yet, so the steps after the first pass only if the monitor
    // extends its watch to folders made while it runs.
    startWatching();
    Poco::File(dir.file("later")).createDirectory();
    EXPECT_TRUE(notified()) << "a folder made after start";
    Poco::File(dir.file("later/deeper")).createDirectories();
    EXPECT_TRUE(notified()) << "a folder in it";
    write(dir.file("later/deeper/a.txt"), "a");
    EXPECT_TRUE(notified()) << "a file in the new folder";
    Poco::File(dir.file("later/deeper/a.txt")).renameTo(dir.file("later/deeper/b.txt"));
    EXPECT_TRUE(notified()) << "a rename";
    write(dir.file("later/deeper/b.txt"), "more", true);
    EXPECT_TRUE(notified()) << "an append";
    Poco::File(dir.file("later/deeper/b.txt")).remove();
    EXPECT_TRUE(notified()) << "a deletion";
}

TEST_F(FolderMonitorTest, AttributeChangesDoNotCount)
{
    // Only the mode: a new modification time is reported as a write by recent kernels.
    write(dir.file("quiet.txt"), "q");
    startWatching();
    ASSERT_EQ(0, Orvane::Test::runTool("chmod", {"600", dir.file("quiet.txt")}).exitCode);
    // This monitor's own queue, not the log, which every monitor of the process writes to.
    Poco::Thread::sleep(300);
    EXPECT_EQ(0u, queue.size()) << "an attribute change woke the worker";
    // Shows that the monitor was still working; without this step a monitor that had died would
    // also leave the queue empty.
    Poco::File(dir.file("marker")).createDirectory();
    EXPECT_TRUE(notified()) << "the marker folder";
}

TEST_F(FolderMonitorTest, ABurstLeavesAtMostOneNotification)
{
    startWatching();
    for (int i = 0; i < 10; ++i) write(dir.file("f" + std::to_string(i)), "x");
    Poco::Stopwatch watch;
    watch.start();
    while (changeLines() == 0 && watch.elapsed() < kMonitorPatienceMs * 1000)
        Poco::Thread::sleep(5);
    // Gives the rest of the burst time to arrive after its first log line. The queue is not
    // drained in this test, so its size shows whether ten files were merged into one notification.
    Poco::Thread::sleep(50);
    EXPECT_EQ(1, queue.size());
    // With one already waiting, a change is seen and nothing more is queued.
    const int before = changeLines();
    write(dir.file("g"), "y");
    // The stopwatch is not restarted, so this loop and the first share one five-second budget.
    while (changeLines() == before && watch.elapsed() < kMonitorPatienceMs * 1000)
        Poco::Thread::sleep(5);
    EXPECT_GT(changeLines(), before);
    EXPECT_EQ(1, queue.size());
}

TEST_F(FolderMonitorTest, StopEndsTheWaitAtOnce)
{
    startWatching();
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_TRUE(monitor.stop());
    EXPECT_LT(watch.elapsed(), 1000 * 1000);
    EXPECT_EQ(0, changeLines());
    EXPECT_EQ(0, queue.size());
}

TEST_F(FolderMonitorTest, AMissingFolderIsTriedAgainEveryFiveSeconds)
{
    SyncWorkQueue elsewhere;
    FSMonitor missing(dir.file("not-there"), elsewhere);
    std::atomic<int> retries(0);
    // Waits end after 10 ms whatever was asked, so five retries take a fraction of a second. Waits
    // of another length are not counted. The counter is atomic because it is read here while the
    // monitor increments it.
    Orvane::Util::InterruptibleWait::setSource([&](long milliseconds) {
        if (milliseconds == FSMonitor::kRetryMs) ++retries;
        Poco::Thread::sleep(10);
    });
    ASSERT_TRUE(missing.start());
    while (retries < 5) Poco::Thread::sleep(5);
    Poco::Stopwatch watch;
    watch.start();
    // Must come before the source is reset and the test returns, because the installed function
    // refers to the local counter.
    missing.stop();
    EXPECT_LT(watch.elapsed(), 1000 * 1000);
    Orvane::Util::InterruptibleWait::setSource(nullptr);

    int errors = 0;
    for (const auto& line : log.lines()) {
        if (line.priority != Poco::Message::PRIO_ERROR) continue;
        ++errors;
        EXPECT_EQ("[Orvane::Sync::FSMonitor::process] Error 2 registering watch handles for dir [" +
                      dir.file("not-there") + "]",
                  line.text);
    }
    EXPECT_GE(errors, 5);
    // A failed attempt logs its error and then waits, so stopping between the two leaves one error
    // more than there are counted retries.
    EXPECT_LE(errors, retries + 1);
}

}  // namespace

// The plug-in's folder zipper: what it packs and skips, its progress, the size limit, a stop,
// and abandoning a zip, checked with unzip and zipinfo.

#include "PorticoCompressFolderActivity.h"

#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>

using namespace Orvane::Test;
using Orvane::Portico::CompressFolderActivity;

namespace {

/// The archive's entry names, sorted (zipinfo -1).
std::vector<std::string> zipEntries(const std::string& archive)
{
    const ToolResult listing = runTool("zipinfo", {"-1", archive});
    // A listing that fails is recorded, not thrown, so the caller still gets whatever names were
    // printed and its own comparison fails too.
    EXPECT_EQ(0, listing.exitCode) << listing.err;
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    // Strings compare byte by byte as unsigned values, so upper case comes before lower case and
    // the UTF-8 name, which starts with byte C3, comes last. The expected lists must be written in
    // that order.
    std::sort(names.begin(), names.end());
    return names;
}

// True only when unzip both exits with 0 and prints its closing line after reading every entry
// back and checking its CRC.
bool zipTestsClean(const std::string& archive)
{
    const ToolResult test = runTool("unzip", {"-t", archive});
    return test.exitCode == 0 && test.out.find("No errors detected") != std::string::npos;
}

// Runs the job on its own thread and returns once that thread has left it, so the checks that
// follow read results that no longer change.
void zipToEnd(CompressFolderActivity& job)
{
    job.activity().start();
    job.activity().join();
}

TEST(PorticoZipTest, PacksByTheSkipRulesAndReportsEachFileAdded)
{
    TempDir dir;
    Poco::File(dir.file("sub/.hid")).createDirectories();
    Poco::File(dir.file(".top")).createDirectories();
    // Most names appear both at the top and under `sub`, because the rules differ by level:
    // `.hidden.txt` is left out at the top but packed as `sub/.hidden.txt`, while `profile.db` is
    // left out at both. Each file holds its own path as data, so a mixed-up entry would show.
    for (const char* name :
         {"a&b.txt", "\xC3\xA9.txt", ".hidden.txt", "Orvane_Portico_old.zip", "Orvane_Zip_x.txt",
          "profile.db", "sub/.hidden.txt", "sub/Orvane_Portico_in.txt", "sub/profile.db",
          "sub/orvane.db", "sub/.hid/deep.txt", ".top/t.txt"})
        writeFile(dir.file(name), std::string("data of ") + name);
    // The link leads from `sub` back to the top folder, so a zipper that followed it would go
    // round without end. The expected list has no `sub/loop`: the link is neither followed nor
    // stored.
    ASSERT_EQ(0, ::symlink("..", dir.file("sub/loop").c_str()));  // a link cycle

    CompressFolderActivity job(dir.path(), "x.zip");
    zipToEnd(job);
    ASSERT_TRUE(job.isComplete());
    const std::string archive = dir.file("x.zip");
    EXPECT_EQ(static_cast<Poco::Int32>(Poco::File(archive).getSize()), job.getFileSize());
    EXPECT_TRUE(zipTestsClean(archive));
    // Below the top level only the system's own files stay out; the zip never holds itself.
    EXPECT_EQ((std::vector<std::string>{"Orvane_Zip_x.txt", "a&b.txt", "sub/", "sub/.hid/",
                                        "sub/.hid/deep.txt", "sub/.hidden.txt",
                                        "sub/Orvane_Portico_in.txt", "\xC3\xA9.txt"}),
              zipEntries(archive));
    TempDir out;
    const ToolResult unzipped = runTool("unzip", {"-q", archive, "-d", out.path()});
    ASSERT_EQ(0, unzipped.exitCode) << unzipped.err;
    EXPECT_EQ(std::string("data of \xC3\xA9.txt"), readFile(out.file("\xC3\xA9.txt")));

    // One call returns every message queued so far. The texts give the bare file name, not its
    // path, with `&` escaped for XML.
    const std::string progress = job.getMessage();
    EXPECT_NE(std::string::npos, progress.find("<message>Adding a&amp;b.txt</message>"))
        << progress;
    EXPECT_NE(std::string::npos, progress.find("<message>Adding deep.txt</message>")) << progress;
    // Each message holds two `<`, one in the opening and one in the closing tag, so half the count
    // is the number of messages. Six files were packed; the two folder entries are not reported.
    EXPECT_EQ(6u, static_cast<std::size_t>(std::count(progress.begin(), progress.end(), '<')) / 2);
    // Reading the progress also empties it, so a second call has nothing left to give.
    EXPECT_EQ("", job.getMessage());
}

TEST(PorticoZipTest, TheFilesMayAddUpTo500MegabytesAndNotOneByteMore)
{
    struct Case {
        Poco::UInt64 second;
        bool packed;
    };
    // The limit is 500 * 1024 * 1024 = 524288000 bytes. Two files of 262144000 reach it exactly
    // and are packed; one byte more makes 524288001 and is refused.
    for (const Case& c : {Case{262144000, true}, Case{262144001, false}}) {
        SCOPED_TRACE(c.second);
        TempDir dir;
        // Sparse files: their sizes count, not the disk space.
        Poco::File(dir.file("one.bin")).createFile();
        Poco::File(dir.file("one.bin")).setSize(262144000);
        Poco::File(dir.file("two.bin")).createFile();
        Poco::File(dir.file("two.bin")).setSize(c.second);
        CompressFolderActivity job(dir.path(), "Orvane_Portico_1.zip");
        zipToEnd(job);
        // A refused folder still counts as a completed job. The caller tells it from a success by
        // the size of -1 and the error text.
        ASSERT_TRUE(job.isComplete());
        EXPECT_EQ(c.packed, Poco::File(dir.file("Orvane_Portico_1.zip")).exists());
        if (c.packed) {
            EXPECT_EQ("", job.errorString());
            EXPECT_EQ((std::vector<std::string>{"one.bin", "two.bin"}),
                      zipEntries(dir.file("Orvane_Portico_1.zip")));
        } else {
            EXPECT_EQ(-1, job.getFileSize());
            EXPECT_EQ("Zip File Download Size of 500.00 MB Exceeded", job.errorString());
        }
    }
}

/// A job held at its first log line ("CompressActivity Starting....") until opened.
struct HeldZip {
    // The callback uses `gate`, so `gate` must stay declared first: it is then built before
    // `holding` and destroyed after it. The callback also keeps `this`, so a HeldZip must not be
    // copied or moved.
    Gate gate;
    CapturedLog holding{"CompressActivity", [this](const Poco::Message& line) {
                            if (line.getText().find("Starting") != std::string::npos) gate.pass();
                        }};
};

TEST(PorticoZipTest, AStopEndsWithoutAZip)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i) writeFile(dir.file("f" + std::to_string(i)), "data");
    HeldZip held;
    CompressFolderActivity job(dir.path(), "Orvane_Portico_2.zip");
    job.activity().start();
    // The stop has to arrive while the job is held at its first line. Without the gate, five tiny
    // files could be packed before the stop was seen, and the result would depend on timing.
    ASSERT_TRUE(held.gate.waitEntered());
    job.activity().stop();
    held.gate.open();
    job.activity().join();
    EXPECT_TRUE(job.isComplete());
    EXPECT_EQ(-1, job.getFileSize());
    // A stop and an exceeded limit both give completion and a size of -1; only the empty error
    // text marks the stop.
    EXPECT_EQ("", job.errorString());
    EXPECT_FALSE(Poco::File(dir.file("Orvane_Portico_2.zip")).exists());
}

TEST(PorticoZipTest, AbandoningWaitsForTheJobBeforeDeletingItsZip)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "alpha");
    HeldZip held;
    CompressFolderActivity job(dir.path(), "Orvane_Portico_3.zip");
    job.activity().start();
    ASSERT_TRUE(held.gate.waitEntered());
    // The call blocks until the job ends, and the job waits for this thread to open the gate, so
    // it needs a thread of its own.
    std::future<void> abandoned = std::async(std::launch::async, [&job] { job.abandonZip(); });
    // A time-out here is the wanted result: the call is still waiting after 200 ms because the job
    // is still held.
    EXPECT_EQ(std::future_status::timeout, abandoned.wait_for(std::chrono::milliseconds(200)));
    held.gate.open();
    abandoned.get();
    EXPECT_FALSE(job.activity().isRunning());
    EXPECT_FALSE(Poco::File(dir.file("Orvane_Portico_3.zip")).exists());
    EXPECT_TRUE(hasLine(held.holding.lines(), "CompressActivity: AbandonZip: Deleting File " +
                                                  dir.path() + " file Orvane_Portico_3.zip"));
}

TEST(PorticoZipTest, AbandonedOnlyAfterMoreThan60WholeSecondsWithoutAPoll)
{
    // Created before the job, so that the time the job starts counting from is already the manual
    // one.
    Orvane::Util::ManualClock clock;
    TempDir dir;
    CompressFolderActivity job(dir.path(), "Orvane_Portico_4.zip");
    // The limit is exclusive: 60 seconds are still allowed and the 61st makes the job abandoned.
    // Fetching the messages counts as a poll and starts the count again.
    clock.advanceSeconds(60);
    EXPECT_FALSE(job.isAbandoned());
    clock.advanceSeconds(1);
    EXPECT_TRUE(job.isAbandoned());
    job.getMessage();
    EXPECT_FALSE(job.isAbandoned());
}

TEST(PorticoZipTest, AFailureIsLoggedUnderThePlugInsName)
{
    TempDir dir;
    CapturedLog log("CompressActivity");
    CompressFolderActivity job(dir.file("missing"), "Orvane_Portico_5.zip");
    zipToEnd(job);
    // An exception leaves the job incomplete, unlike a stop or an exceeded limit, which both end
    // as complete.
    EXPECT_FALSE(job.isComplete());
    EXPECT_TRUE(hasLine(log.lines(),
                        "Orvane::Portico::CompressFolderActivity::doActivityException caught : "));
}

}  // namespace

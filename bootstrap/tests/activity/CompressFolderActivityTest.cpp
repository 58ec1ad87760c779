/*
 * Runs folder-compression jobs on real temporary trees and checks the zips with outside tools:
 * zipinfo, unzip, diff and python3 have to be installed. A test builds a job from a folder and an
 * archive name, starts its activity, waits for it, and only then reads the outcome from the job
 * and the disk. The archive is written into the folder being packed, so the job has to leave its
 * own output out. Completion, size and error text are separate signals, and the tests pin how they
 * combine for success, size limit, stop and failure.
 */
#include "orvane/activity/CompressFolderActivity.h"

#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

using namespace Orvane;
using Orvane::Test::CapturedLog;
using Orvane::Test::TempDir;
using Orvane::Test::hasLine;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;
using Util::CompressFolderActivity;

namespace {

/// The archive's entry names, sorted (zipinfo -1).
std::vector<std::string> entries(const std::string& archive)
{
    // EXPECT does not end the helper: if zipinfo fails, the test records that and goes on with
    // whatever names were printed.
    const auto r = runTool("zipinfo", {"-1", archive});
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    // Sorting by byte makes the comparison independent of packing order; "a&b <c>.txt" comes
    // before "a.txt" because '&' (0x26) is below '.' (0x2e).
    std::sort(names.begin(), names.end());
    return names;
}

/// True when unzip -t finds no error in the archive.
bool archiveTestsClean(const std::string& archive)
{
    const auto r = runTool("unzip", {"-t", archive});
    return r.exitCode == 0 && r.out.find("No errors detected") != std::string::npos;
}

/// One member's bytes (unzip -p).
std::string member(const std::string& archive, const std::string& name)
{
    // The exit code is ignored, so a missing member shows up as empty text in the caller's
    // comparison. unzip reads the name as a pattern, so names with * or [ would need escaping.
    return runTool("unzip", {"-p", archive, name}).out;
}

// A relative target is stored as given and resolves from the link's own folder: ".." at
// top/sub/back means top. A failed ASSERT leaves only this helper, not the calling test.
void link(const std::string& target, const std::string& path)
{
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str())) << path;
}

/// Runs a job to its end.
void runToEnd(CompressFolderActivity& job)
{
    // start() returns while the job is still working, so results are read only after wait().
    job.activity().start();
    job.activity().wait();
}

}  // namespace

// The same kind of name is treated differently by depth. Directly in the top folder, hidden
// entries and earlier Orvane_Zip_ archives are left out, while sub/.hidden2 and
// sub/Orvane_Zip_inner.zip are packed. The database files are left out at both levels, also when
// written in capitals.
TEST(CompressFolderActivityTest, PacksTheTreeByTheSkipAndLinkRules)
{
    TempDir outside;
    writeFile(outside.file("secret.txt"), "outside");
    TempDir dir;
    const std::string top = dir.file("top");
    Poco::File(top + "/sub/deeper").createDirectories();
    Poco::File(top + "/empty").createDirectories();
    Poco::File(top + "/.hiddendir").createDirectories();
    writeFile(top + "/a.txt", "alpha");
    writeFile(top + "/a&b <c>.txt", "escaped");
    writeFile(top + "/.hidden", "top hidden");
    writeFile(top + "/Orvane_Zip_123.zip", "an earlier archive");
    writeFile(top + "/profile.db", "top database");
    // Since .hiddendir is itself skipped, the link "shown" is the only way for this file to get
    // into the archive.
    writeFile(top + "/.hiddendir/x.txt", "reached through a link");
    writeFile(top + "/sub/.hidden2", "hidden below");
    writeFile(top + "/sub/Orvane_Zip_inner.zip", "kept below");
    writeFile(top + "/sub/PROFILE.DB", "database below");
    writeFile(top + "/sub/orvane.db", "database below");
    writeFile(top + "/sub/deeper/b.bin", std::string(70000, 'b'));
    // Opening a pipe for reading blocks until a writer comes, so a job that tried to pack this one
    // would hang the test.
    ASSERT_EQ(0, ::mkfifo((top + "/sub/pipe").c_str(), 0600));
    link(".", top + "/loop");                             // the top folder again
    link("..", top + "/sub/back");                        // cycle through the parent
    link("..", top + "/sub/deeper/up");                   // cycle to sub
    link(".hiddendir", top + "/shown");                   // a folder inside: followed
    link("a.txt", top + "/alias.txt");                    // a file inside: followed
    link(outside.path(), top + "/sub/out");               // a folder outside: skipped
    link(outside.file("secret.txt"), top + "/leak.txt");  // a file outside: skipped
    link("missing", top + "/broken");                     // no target: skipped
    // From top/sub this resolves to top/Orvane_Zip_9.zip, which does not exist yet; the link gets
    // a target only once the job creates its archive.
    link("../Orvane_Zip_9.zip", top + "/sub/self.zip");   // the archive being written

    CompressFolderActivity job(top, "Orvane_Zip_9.zip");
    runToEnd(job);
    ASSERT_TRUE(job.isComplete());
    EXPECT_EQ("", job.errorString());
    const std::string archive = job.getFullPathToZip();
    EXPECT_EQ(top + "/Orvane_Zip_9.zip", archive);
    // The size is compared as a 32-bit number; the 500 MB limit, 524288000 bytes, is far below
    // that type's maximum of 2147483647.
    EXPECT_EQ(static_cast<Poco::Int32>(Poco::File(archive).getSize()), job.getFileSize());
    EXPECT_TRUE(archiveTestsClean(archive));
    // Folders have entries of their own, closed by a slash, which is how "empty/" survives without
    // any file in it. Followed links appear under the link's name.
    EXPECT_EQ((std::vector<std::string>{
                  "a&b <c>.txt", "a.txt", "alias.txt", "empty/", "shown/", "shown/x.txt", "sub/",
                  "sub/.hidden2", "sub/Orvane_Zip_inner.zip", "sub/deeper/", "sub/deeper/b.bin"}),
              entries(archive));
    // A link is stored as its target's content; had it been packed as a link, this would print
    // "a.txt" instead.
    EXPECT_EQ("alpha", member(archive, "alias.txt"));
    EXPECT_EQ(std::string(70000, 'b'), member(archive, "sub/deeper/b.bin"));

    // The names packed, escaped, each closed by "nline_"; the next poll has none.
    const std::string progress = job.getMessage();
    // These are substring searches, so they fix neither the order of the names nor what stands
    // before each one.
    for (const char* name : {"a&amp;b &lt;c&gt;.txtnline_", "a.txtnline_", "x.txtnline_",
                             ".hidden2nline_", "b.binnline_"})
        EXPECT_NE(std::string::npos, progress.find(name)) << name;
    EXPECT_EQ(std::string::npos, progress.find("profile"));
    EXPECT_EQ("", job.getMessage());
}

// Each file is 250 * 1048576 = 262144000 bytes, so the two make 524288000, exactly 500 MB, which
// still passes. The one-byte third file brings the sum to 524288001 and over the limit.
TEST(CompressFolderActivityTest, SizeLimitAllowsExactly500MegabytesAndLeavesNoArchiveBeyond)
{
    TempDir dir;
    // Sparse files: the sizes count, not the disk space.
    Poco::File(dir.file("one.bin")).createFile();
    Poco::File(dir.file("one.bin")).setSize(262144000);
    Poco::File(dir.file("two.bin")).createFile();
    Poco::File(dir.file("two.bin")).setSize(262144000);
    {
        CompressFolderActivity job(dir.path(), "Orvane_Zip_1.zip");
        runToEnd(job);
        ASSERT_TRUE(job.isComplete());
        EXPECT_EQ("", job.errorString());
        EXPECT_GT(job.getFileSize(), 0);
        EXPECT_EQ((std::vector<std::string>{"one.bin", "two.bin"}),
                  entries(job.getFullPathToZip()));
        // Removed so that the second run starts with just the source files in the folder.
        Poco::File(job.getFullPathToZip()).remove();
    }
    writeFile(dir.file("three.txt"), "x");
    CompressFolderActivity job(dir.path(), "Orvane_Zip_2.zip");
    runToEnd(job);
    // A job over the limit still counts as complete; size -1 together with the error text tells it
    // apart from a success.
    EXPECT_TRUE(job.isComplete());
    EXPECT_EQ(-1, job.getFileSize());
    EXPECT_EQ("Zip File Download Size of 500.00 MB Exceeded", job.errorString());
    EXPECT_FALSE(Poco::File(job.getFullPathToZip()).exists());
}

// Shows that a stop is a quiet end: complete and with size -1, as over the size limit, but with no
// error text. The gate makes the timing certain, because the stop is requested while the job is
// held before its first entry.
TEST(CompressFolderActivityTest, AStoppedJobEndsAtItsNextEntryWithoutArchive)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i) writeFile(dir.file("f" + std::to_string(i)), "data");
    // Holds the job at its first log line until opened.
    Orvane::Test::Gate gate;
    // Declared after the gate and before the job, so the job is destroyed first and the callback
    // never outlives the gate it refers to.
    CapturedLog holding("CompressActivity", [&gate](const Poco::Message&) { gate.pass(); });

    CompressFolderActivity job(dir.path(), "Orvane_Zip_3.zip");
    job.activity().start();
    ASSERT_TRUE(gate.waitEntered());  // held at "CompressActivity Starting...."
    job.activity().stop();
    // Has to come after stop(), or the job could pack files first, and before wait(), which would
    // otherwise block on the held job.
    gate.open();
    job.activity().wait();

    EXPECT_TRUE(job.isComplete());
    EXPECT_EQ(-1, job.getFileSize());
    EXPECT_EQ("", job.errorString());
    EXPECT_EQ("", job.getMessage());
    EXPECT_FALSE(Poco::File(job.getFullPathToZip()).exists());
}

TEST(CompressFolderActivityTest, AbandonOfAFinishedJobDeletesTheArchive)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "alpha");
    CompressFolderActivity job(dir.path(), "Orvane_Zip_4.zip");
    runToEnd(job);
    ASSERT_TRUE(Poco::File(job.getFullPathToZip()).exists());
    // Capturing starts after the job has run, so the line checked below comes from abandonZip().
    CapturedLog log("CompressActivity");
    job.abandonZip();
    EXPECT_FALSE(Poco::File(job.getFullPathToZip()).exists());
    EXPECT_TRUE(job.isComplete());
    EXPECT_TRUE(hasLine(log.lines(), "CompressActivity: AbandonZip: Deleting File " + dir.path() +
                                         " file Orvane_Zip_4.zip"));
}

// Only whole seconds count: 60 s plus 999999 microseconds is still 60, and one microsecond more
// makes 61. The job is never started, so its construction serves as the first poll.
TEST(CompressFolderActivityTest, AbandonedOnce61WholeSecondsPassedSinceTheLastPoll)
{
    // Created before the job, so that the job's starting time is already taken from this clock.
    Util::ManualClock clock;
    TempDir dir;
    CompressFolderActivity job(dir.path(), "Orvane_Zip_5.zip");
    clock.advanceSeconds(60);
    EXPECT_FALSE(job.isAbandoned());
    clock.advance(999999);
    EXPECT_FALSE(job.isAbandoned());
    clock.advance(1);
    EXPECT_TRUE(job.isAbandoned());
    // Called for its side effect: a poll restarts the count even when it has no text to return.
    job.getMessage();
    EXPECT_FALSE(job.isAbandoned());
    clock.advanceSeconds(61);
    EXPECT_TRUE(job.isAbandoned());
}

// Unlike a stop or the size limit, this failure leaves isComplete() false for good, with no error
// text. Only isRunning() and the log show that the job is over.
TEST(CompressFolderActivityTest, AFolderThatCannotTakeTheArchiveEndsWithoutCompleting)
{
    TempDir dir;
    CapturedLog log("CompressActivity");
    CompressFolderActivity job(dir.file("missing"), "Orvane_Zip_6.zip");
    runToEnd(job);
    EXPECT_FALSE(job.isComplete());
    EXPECT_FALSE(job.activity().isRunning());
    EXPECT_EQ("", job.errorString());
    EXPECT_TRUE(hasLine(log.lines(),
                        "Orvane::Util::CompressFolderActivity::doActivityException caught : "));
}

TEST(CompressFolderActivityTest, NonAsciiNamesUnzipAsTheSameNamesWithTheirModes)
{
    TempDir dir;
    const std::string top = dir.file("top");
    Poco::File(top + "/dossier-\xc3\xa9").createDirectories();
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 'c' of "clair" would become part of \xa9.
    writeFile(top + "/\xc3\xa9"
                    "clair.txt",
              "eclair");
    writeFile(top + "/\xe6\x97\xa5\xe6\x9c\xac.txt", "nihon");
    writeFile(top + "/plain.txt", "plain");
    writeFile(top + "/dossier-\xc3\xa9/run.sh", "#!/bin/sh\n");
    // Modes as given, whatever the umask.
    for (const char* name : {"/\xc3\xa9"
                             "clair.txt",
                             "/\xe6\x97\xa5\xe6\x9c\xac.txt", "/plain.txt"})
        ASSERT_EQ(0, ::chmod((top + name).c_str(), 0644));
    ASSERT_EQ(0, ::chmod((top + "/dossier-\xc3\xa9").c_str(), 0755));
    ASSERT_EQ(0, ::chmod((top + "/dossier-\xc3\xa9/run.sh").c_str(), 0750));

    CompressFolderActivity job(top, "Orvane_Zip_7.zip");
    runToEnd(job);
    ASSERT_TRUE(job.isComplete());
    ASSERT_GT(job.getFileSize(), 0);
    const std::string archive = job.getFullPathToZip();

    // Info-ZIP's unzip restores every name and byte as it was.
    TempDir out;
    const auto unzip = runTool("unzip", {"-q", archive, "-d", out.path()});
    ASSERT_EQ(0, unzip.exitCode) << unzip.err;
    // The archive lies in the source folder but not inside itself, so it is excluded. diff
    // compares names and contents but not modes, hence the stat below.
    const auto diff = runTool("diff", {"-r", "-x", "Orvane_Zip_7.zip", top, out.path()});
    EXPECT_EQ(0, diff.exitCode) << diff.out << diff.err;
    struct stat info;
    ASSERT_EQ(0, ::stat(out.file("dossier-\xc3\xa9/run.sh").c_str(), &info));
    EXPECT_EQ(0750u, info.st_mode & 0777);

    // zipinfo sees Unix entries with their modes.
    const auto listing = runTool("zipinfo", {archive});
    // The mode string is 0750 spelled out, and "unx" names Unix as the host system; entries marked
    // as made on FAT would show "fat" there.
    EXPECT_NE(std::string::npos, listing.out.find("-rwxr-x---  3.0 unx")) << listing.out;
    EXPECT_EQ(std::string::npos, listing.out.find(" fat ")) << listing.out;

    // Each entry: the UTF-8 flag (bit 11) exactly when its name is not ASCII, made on Unix
    // (3), and the file's type and mode in the external attributes.
    const auto flags = runTool(
        "python3",
        {"-c",
         "import sys, zipfile\n"
         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         "    print('%s %d %d %o' % (i.filename, (i.flag_bits >> 11) & 1, i.create_system,\n"
         "                           i.external_attr >> 16))\n",
         archive});
    ASSERT_EQ(0, flags.exitCode) << flags.err;
    std::vector<std::string> lines;
    std::istringstream in(flags.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Strings compare as unsigned bytes, so names starting with 0xc3 or 0xe6 sort after the ASCII
    // ones.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(
        (std::vector<std::string>{"dossier-\xc3\xa9/ 1 3 40755",
                                  "dossier-\xc3\xa9/run.sh 1 3 100750", "plain.txt 0 3 100644",
                                  "\xc3\xa9"
                                  "clair.txt 1 3 100644",
                                  "\xe6\x97\xa5\xe6\x9c\xac.txt 1 3 100644"}),
        lines);
}

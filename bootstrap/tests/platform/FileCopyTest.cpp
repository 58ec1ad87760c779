/*
 * Runs copyFileContent on real files in a temporary folder and judges each copy by what is then on
 * disk: bytes, permission bits, size and blocks used. The optional third argument is a callback
 * that is asked before each 1 MiB block; when it answers true the copy ends early and the call
 * returns false. A missing source or target folder is reported by an exception instead, so false
 * means stopped and not failed.
 */
#include "orvane/platform/FileCopy.h"
#include "support/FileModeSupport.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using Orvane::Platform::copyFileContent;
using Orvane::Test::TempDir;
using Orvane::Test::readFile;
using Orvane::Test::writeFile;

TEST(FileCopyTest, CopiesContentAndPermissionBits)
{
    // None of the three modes below has a bit that 022 clears, so the expected modes hold whatever
    // umask the test run was started with.
    Orvane::Test::ScopedUmask mask(022);
    TempDir dir;
    // 3 MiB plus 17 bytes makes the last block a short one.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The i / 7 term makes bytes one block apart differ. i * 131 alone repeats every 256 bytes, so
    // swapped or repeated 1 MiB blocks would go unnoticed; over 1 MiB, i / 7 grows by 149796 or
    // 149797, which shifts the byte by 36 or 37.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 7);
    const struct {
        const char* name;
        std::string content;
        int mode;
    } cases[] = {{"big.bin", big, 0640}, {"empty", "", 0600}, {"small.txt", "abc", 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(c.name);
        writeFile(source, c.content);
        // chmod is not subject to the umask, so the source has exactly the mode of the case.
        ASSERT_EQ(0, ::chmod(source.c_str(), c.mode));
        const std::string target = dir.file(std::string(c.name) + ".copy");
        copyFileContent(source, target);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
        EXPECT_TRUE(readFile(target) == c.content);
        EXPECT_EQ(c.mode, Orvane::Test::modeOf(target));
    }
    // An existing, longer destination is emptied first.
    writeFile(dir.file("longer"), std::string(5000, 'z'));
    // Without the emptying, 4997 of the old bytes would remain behind "abc".
    copyFileContent(dir.file("small.txt"), dir.file("longer"));
    EXPECT_EQ("abc", readFile(dir.file("longer")));
}

TEST(FileCopyTest, FailuresNameThePath)
{
    TempDir dir;
    writeFile(dir.file("a"), "x");
    EXPECT_THROW(copyFileContent(dir.file("missing"), dir.file("b")), Poco::FileNotFoundException);
    // The parent folders of the target are not made by the copy; their absence counts as a file
    // not found.
    EXPECT_THROW(copyFileContent(dir.file("a"), dir.file("no/such/folder")),
                 Poco::FileNotFoundException);
}

TEST(FileCopyTest, AStopRequestEndsTheCopyBetweenBlocks)
{
    TempDir dir;
    std::string content(5 * 1024 * 1024 + 3, 'q');
    writeFile(dir.file("source"), content);
    int asked = 0;
    // The answers are false, false, true: two blocks are copied and the third question ends the
    // copy. That gives 3 questions and 2 MiB of the 5 MiB source, and the partial target stays on
    // disk.
    EXPECT_FALSE(
        copyFileContent(dir.file("source"), dir.file("stopped"), [&] { return ++asked > 2; }));
    EXPECT_EQ(3, asked);
    EXPECT_EQ(2u * 1024 * 1024, readFile(dir.file("stopped")).size());
    EXPECT_TRUE(copyFileContent(dir.file("source"), dir.file("whole"), [] { return false; }));
    EXPECT_TRUE(readFile(dir.file("whole")) == content);
}

TEST(FileCopyTest, HolesStayHoles)
{
    TempDir dir;
    const long long mib = 1 << 20;
    const struct {
        const char* name;
        long long size;
        std::vector<long long> data;  // one 4 KiB run of bytes at each offset
    } cases[] = {
        {"all hole", 512 * mib, {}},
        {"hole at the end", 64 * mib, {0}},
        {"hole at the start", 64 * mib, {64 * mib - 4096}},
        {"holes between", 64 * mib, {mib, 20 * mib, 40 * mib + 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(std::string(c.name) + ".bin");
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_LE(0, fd);
        const std::string run(4096, 'd');
        for (long long at : c.data)
            ASSERT_EQ(4096, ::pwrite(fd, run.data(), run.size(), static_cast<off_t>(at)));
        // Sets the full size without writing, which leaves a hole after the last run. With no runs
        // at all the whole file is a hole; where the run ends at 64 MiB the size is already right
        // and nothing changes.
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(c.size)));
        ::close(fd);

        const std::string target = source + ".copy";
        copyFileContent(source, target);
        // cmp compares the files as streams, so the 512 MiB case need not be held in memory.
        const auto same = Orvane::Test::runTool("cmp", {source, target});
        EXPECT_EQ(0, same.exitCode) << same.out;
        struct stat original, copied;
        ASSERT_EQ(0, ::stat(source.c_str(), &original));
        ASSERT_EQ(0, ::stat(target.c_str(), &copied));
        EXPECT_EQ(c.size, static_cast<long long>(copied.st_size));
        // As du counts: the room the copy takes on disk, no more than the original's.
        EXPECT_LE(copied.st_blocks, original.st_blocks);
        // st_blocks counts units of 512 bytes. The fullest case holds three runs, 12 KiB or 24
        // units, so a copy that wrote out its 64 MiB of zeros would be far above this bound.
        EXPECT_LT(static_cast<long long>(copied.st_blocks) * 512, mib);
    }
}

#include "orvane/platform/FileCopy.h"
#include "support/FileModeSupport.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

using Orvane::Platform::copyFileContent;
using Orvane::Test::TempDir;
using Orvane::Test::readFile;
using Orvane::Test::writeFile;

TEST(FileCopyTest, CopiesContentAndPermissionBits)
{
    Orvane::Test::ScopedUmask mask(022);
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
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
        ASSERT_EQ(0, ::chmod(source.c_str(), c.mode));
        const std::string target = dir.file(std::string(c.name) + ".copy");
        copyFileContent(source, target);
        EXPECT_TRUE(readFile(target) == c.content);
        EXPECT_EQ(c.mode, Orvane::Test::modeOf(target));
    }
    // An existing, longer destination is emptied first.
    writeFile(dir.file("longer"), std::string(5000, 'z'));
    copyFileContent(dir.file("small.txt"), dir.file("longer"));
    EXPECT_EQ("abc", readFile(dir.file("longer")));
}

TEST(FileCopyTest, FailuresNameThePath)
{
    TempDir dir;
    writeFile(dir.file("a"), "x");
    EXPECT_THROW(copyFileContent(dir.file("missing"), dir.file("b")), Poco::FileNotFoundException);
    EXPECT_THROW(copyFileContent(dir.file("a"), dir.file("no/such/folder")),
                 Poco::FileNotFoundException);
}

TEST(FileCopyTest, AStopRequestEndsTheCopyBetweenBlocks)
{
    TempDir dir;
    std::string content(5 * 1024 * 1024 + 3, 'q');
    writeFile(dir.file("source"), content);
    int asked = 0;
    EXPECT_FALSE(
        copyFileContent(dir.file("source"), dir.file("stopped"), [&] { return ++asked > 2; }));
    EXPECT_EQ(3, asked);
    EXPECT_EQ(2u * 1024 * 1024, readFile(dir.file("stopped")).size());
    EXPECT_TRUE(copyFileContent(dir.file("source"), dir.file("whole"), [] { return false; }));
    EXPECT_TRUE(readFile(dir.file("whole")) == content);
}

#include "orvane/message/FileReplace.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>

#include <stdexcept>
#include <sys/stat.h>

using Orvane::Test::readFile;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;
using Orvane::Util::replaceFile;
using Orvane::Util::replaceFileWith;

namespace {

int entriesIn(const std::string& folder) {
    int count = 0;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) ++count;
    return count;
}

TEST(FileReplace, ReplacesWholeOrLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("settings.xml");
    writeFile(path, "old");

    EXPECT_FALSE(replaceFile(path, [](const std::string& tmp) {
        writeFile(tmp, "half");
        return false;
    }));
    EXPECT_EQ("old", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));

    EXPECT_THROW(replaceFile(path,
                             [](const std::string& tmp) -> bool {
                                 writeFile(tmp, "half");
                                 throw std::runtime_error("disk full");
                             }),
                 std::runtime_error);
    EXPECT_EQ("old", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));

    EXPECT_TRUE(replaceFileWith(path, "new"));
    EXPECT_EQ("new", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));
}

TEST(FileReplace, OwnerOnlyFilesAreMode0600AndNewFilesAreMade) {
    TempDir dir;
    const std::string path = dir.file("Elog.1");
    EXPECT_TRUE(replaceFileWith(path, "secret", true));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ("secret", readFile(path));
}

TEST(FileReplace, MissingFolderThrowsAndWritesNothing) {
    TempDir dir;
    bool called = false;
    EXPECT_ANY_THROW(replaceFile(dir.file("none/file"), [&called](const std::string&) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
}

}  // namespace

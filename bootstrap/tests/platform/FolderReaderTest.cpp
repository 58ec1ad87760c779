/*
 * Reads small temporary folders through FolderReader::read, which hands one FolderEntry at a time
 * to a visitor, and checks the entries gathered in a map by name. The detail argument decides how
 * far each entry is looked into: by default links are followed, DETAIL_KIND looks at an entry only
 * when the listing does not settle its kind, and DETAIL_ENTRY describes the link itself.
 * FolderReader::examine fills in a single entry later. Trouble with one entry goes into its error
 * text, while a folder that cannot be opened throws.
 */
#include "orvane/platform/FolderReader.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

#include <map>

using Orvane::Platform::FolderEntry;
using Orvane::Platform::FolderReader;
using Orvane::Test::TempDir;

TEST(FolderReaderTest, ReportsKindSizeTimeAndHiddenMarkOfEveryEntry)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("a.txt"), "12345");
    Orvane::Test::writeFile(dir.file(".hidden"), "");
    Poco::File(dir.file("sub")).createDirectory();
    // A relative link target is resolved from the folder that holds the link, so "sub" means the
    // folder made just above.
    ASSERT_EQ(0, symlink("sub", dir.file("link-to-sub").c_str()));
    ASSERT_EQ(0, symlink("missing", dir.file("dangling").c_str()));
    // Access and modification time, both in seconds since 1970, the unit epochTime() gives back.
    struct utimbuf times = {1000000000, 1000000000};
    utime(dir.file("a.txt").c_str(), &times);

    std::map<std::string, FolderEntry> seen;
    FolderReader::read(dir.path() + "/", [&](const FolderEntry& e) {
        seen[e.name] = e;
        return true;
    });
    // The five entries made above; "." and ".." are not handed to the visitor.
    ASSERT_EQ(5u, seen.size());
    EXPECT_EQ(FolderEntry::KIND_FILE, seen["a.txt"].kind);
    EXPECT_EQ(5, seen["a.txt"].size);
    EXPECT_EQ(1000000000, seen["a.txt"].modified.epochTime());
    EXPECT_FALSE(seen["a.txt"].hidden);
    EXPECT_TRUE(seen[".hidden"].hidden);
    EXPECT_EQ(FolderEntry::KIND_DIRECTORY, seen["sub"].kind);
    EXPECT_EQ(FolderEntry::KIND_DIRECTORY, seen["link-to-sub"].kind);
    // A link to nothing is still reported, with the failure in its own entry, and does not end the
    // reading.
    EXPECT_FALSE(seen["dangling"].error.empty());
    EXPECT_TRUE(seen["a.txt"].error.empty());
}

TEST(FolderReaderTest, KindDetailLooksOnlyWhereTheFolderCannotSay)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("a.txt"), "12345");
    Poco::File(dir.file("sub")).createDirectory();
    ASSERT_EQ(0, symlink("a.txt", dir.file("link").c_str()));
    std::map<std::string, FolderEntry> seen;
    FolderReader::read(
        dir.path(),
        [&](const FolderEntry& e) {
        seen[e.name] = e;
        return true;
        },
        FolderReader::DETAIL_KIND);
    EXPECT_EQ(FolderEntry::KIND_FILE, seen["a.txt"].kind);
    // The listing alone told the kind, so the file was not looked at. Callers that need more than
    // the kind have to call examine, as below.
    EXPECT_FALSE(seen["a.txt"].examined);
    EXPECT_EQ(FolderEntry::KIND_DIRECTORY, seen["sub"].kind);
    EXPECT_EQ(FolderEntry::KIND_FILE, seen["link"].kind);  // the link is followed
    EXPECT_TRUE(seen["link"].examined);
    EXPECT_EQ(5, seen["link"].size);

    // Only the name has to be set beforehand; examine looks it up in the given folder and fills in
    // the rest.
    FolderEntry later;
    later.name = "a.txt";
    FolderReader::examine(dir.path(), later);
    EXPECT_TRUE(later.examined);
    EXPECT_EQ(5, later.size);
    later.name = "gone";
    // The entry is reused on purpose: examined is still true from the call before and has to fall
    // back to false. The folder ends in a slash here, yet the message holds the same path as
    // dir.file gives.
    FolderReader::examine(dir.path() + "/", later);
    EXPECT_FALSE(later.examined);
    EXPECT_EQ(dir.file("gone") + ": No such file or directory", later.error);
}

TEST(FolderReaderTest, EntryDetailDoesNotFollowLinks)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("a.txt"), "12345");
    Poco::File(dir.file("sub")).createDirectory();
    ASSERT_EQ(0, symlink("a.txt", dir.file("link").c_str()));
    // A link to its own folder. If it were reported as a directory, a caller that descends into
    // directories would enter the same folder again and again.
    ASSERT_EQ(0, symlink(".", dir.file("loop").c_str()));
    std::map<std::string, FolderEntry> seen;
    FolderReader::read(
        dir.path(),
        [&](const FolderEntry& e) {
        seen[e.name] = e;
        return true;
        },
        FolderReader::DETAIL_ENTRY);
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(FolderEntry::KIND_FILE, seen["a.txt"].kind);
    EXPECT_EQ(5, seen["a.txt"].size);
    EXPECT_EQ(FolderEntry::KIND_DIRECTORY, seen["sub"].kind);
    EXPECT_EQ(FolderEntry::KIND_OTHER, seen["link"].kind);
    EXPECT_EQ(FolderEntry::KIND_OTHER, seen["loop"].kind);
    // Examined means that the entry itself was looked at, even though the link was not followed.
    EXPECT_TRUE(seen["loop"].examined);
}

TEST(FolderReaderTest, StopsWhenTheVisitorSaysSo)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i) Orvane::Test::writeFile(dir.file(std::to_string(i)), "");
    int visits = 0;
    // The first visit answers 1 < 2, true, and the second 2 < 2, false, so the remaining three
    // files are not visited.
    FolderReader::read(dir.path(), [&](const FolderEntry&) { return ++visits < 2; });
    EXPECT_EQ(2, visits);
}

TEST(FolderReaderTest, AFolderThatCannotBeOpenedThrows)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("plain"), "");
    auto none = [](const FolderEntry&) { return true; };
    EXPECT_THROW(FolderReader::read(dir.file("missing"), none), Poco::FileNotFoundException);
    // Opening a plain file as a folder fails differently from a missing one. FileException is the
    // base of FileNotFoundException, so this check accepts the wider type.
    EXPECT_THROW(FolderReader::read(dir.file("plain"), none), Poco::FileException);
}

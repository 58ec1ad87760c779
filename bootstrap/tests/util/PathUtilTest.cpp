/*
 * Fixes the text rules of the path helpers: how separators are added, converted and split off, and
 * what counts as an extension. Most tests run a table of paths through one helper. Helpers that
 * answer through a parameter get a string that already holds text, which tells overwriting,
 * appending and leaving alone apart. The native separator expected here is the forward slash.
 */
#include "orvane/util/PathUtil.h"

#include <gtest/gtest.h>

namespace U = Orvane::Util;

TEST(PathUtilTest, AddEndingSeparatorLeavesExactlyOneNativeSeparator)
{
    // A closing run of either kind shrinks to one slash, so \\/ becomes /, but separators inside
    // the path stay as they are. An empty path stays empty and does not become the root.
    const struct {
        std::string path, expected;
    } cases[] = {
        {"C:/Music//", "C:/Music/"}, {"/", "/"},          {"", ""},          {"\\\\/", "/"},
        {"/a/b", "/a/b/"},           {"a\\b\\", "a\\b/"}, {"a//b", "a//b/"},
    };
    for (const auto& c : cases) {
        std::string out = "old";
        U::addEndingSeparator(c.path, out);
        EXPECT_EQ(c.expected, out) << c.path;
    }
}

TEST(PathUtilTest, AddSeparatorToURL)
{
    std::string out = "old";
    U::addSeparatorToURL("", out);
    EXPECT_EQ("", out);
    U::addSeparatorToURL("http://h/x", out);
    EXPECT_EQ("http://h/x/", out);
    U::addSeparatorToURL("http://h/x/", out);
    EXPECT_EQ("http://h/x/", out);
}

TEST(PathUtilTest, SplitFolderAppendsTheFolderAndSetsTheLastSegment)
{
    const struct {
        std::string path, name, folder;
    } cases[] = {
        {"C:\\a\\b.txt", "b.txt", "C:/a/"},     {"C:\\a\\", "a", "C:/"}, {"b.txt", "b.txt", ""},
        {"/home/u/x.mp3", "x.mp3", "/home/u/"}, {"a//b", "b", "a//"},
    };
    for (const auto& c : cases) {
        std::string name = "unset", folder;
        U::splitFolder(c.path, name, folder);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.folder, folder) << c.path;
    }
    // The folder is added to what is there, while the name is replaced. An empty path changes
    // neither.
    std::string name = "keep", folder = "prefix:";
    U::splitFolder("/x/y", name, folder);
    EXPECT_EQ("prefix:/x/", folder);
    EXPECT_EQ("y", name);
    U::splitFolder("", name, folder);
    EXPECT_EQ("y", name);
    EXPECT_EQ("prefix:/x/", folder);
}

TEST(PathUtilTest, GetExtensionTakesTheLastComponentsLastDot)
{
    // A dot in a folder's name does not count, and the case of the extension is kept.
    const struct {
        std::string path, expected;
    } cases[] = {
        {"/a/b.tar.gz", "gz"}, {"/a.d/b", ""}, {"/a/b/", ""},
        {"song.MP3", "MP3"},   {"noext", ""},  {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, U::getExtension(c.path)) << c.path;
}

TEST(PathUtilTest, SeparatorConversions)
{
    // Separators are exchanged one for one, so double ones stay double. Only the other two
    // conversions drop a closing separator.
    EXPECT_EQ("/a/b//c/", U::convertPathToNative("\\a\\b/\\c\\"));
    EXPECT_EQ("C:\\a\\\\b", U::convertPathToNonNative("C:\\a\\\\b\\"));
    EXPECT_EQ("\\home\\u\\x", U::convertPathToNonNative("/home/u/x/"));
    EXPECT_EQ("C:/Music/Rock", U::convertPathToWindows("C:\\Music\\Rock"));
    EXPECT_EQ("/a//b", U::convertPathToWindows("/a\\\\b\\"));
}

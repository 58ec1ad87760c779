#include "orvane/util/PathContainment.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace U = Orvane::Util;

namespace {

/// What the standard library makes of a path: the answer canonicalPath has to give.
std::string libraryAnswer(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::string();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error) return std::string();
    std::string result = canonical.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace

// Links inside and out, chains, dangling and looping links, files taken for folders, parts
// not there yet and paths written with "//", "." and "..": the canonical form is the one the
// library gives, and the few that matter most are spelled out.
TEST(CanonicalPathTest, AnswersAsTheLibraryForLinksMissingPartsAndOddSpellings)
{
    Orvane::Test::TempDir tmp;
    const std::string base = libraryAnswer(tmp.path());
    const auto p = [&base](const std::string& relative) { return base + "/" + relative; };
    Poco::File(p("real/deep")).createDirectories();
    Poco::File(p("outside")).createDirectories();
    Orvane::Test::writeFile(p("real/file.txt"), "x");
    Orvane::Test::writeFile(p("real/name (deleted)"), "x");
    ASSERT_EQ(0, symlink(p("real").c_str(), p("to-real").c_str()));
    ASSERT_EQ(0, symlink("../outside", p("real/escape").c_str()));  // relative target
    ASSERT_EQ(0, symlink(p("to-real").c_str(), p("chain").c_str()));
    ASSERT_EQ(0, symlink(p("nowhere").c_str(), p("real/dangling").c_str()));
    ASSERT_EQ(0, symlink(p("loop-b").c_str(), p("loop-a").c_str()));
    ASSERT_EQ(0, symlink(p("loop-a").c_str(), p("loop-b").c_str()));

    const struct {
        std::string path;
        std::string expected;  ///< "" : only the library's answer is checked
    } cases[] = {
        {p("real/file.txt"), p("real/file.txt")},
        {p("to-real/file.txt"), p("real/file.txt")},
        {p("chain/deep"), p("real/deep")},
        {p("real/escape"), p("outside")},
        {p("real/escape/new/file"), p("outside/new/file")},
        {p("to-real/not/yet/there"), p("real/not/yet/there")},
        {p("real/dangling"), p("real/dangling")},
        {p("real/dangling/below"), p("real/dangling/below")},
        {p("real/file.txt/below"), p("real/file.txt/below")},
        {p("real/name (deleted)"), p("real/name (deleted)")},
        {p("real/"), p("real")},
        {p("real//deep"), p("real/deep")},
        {p("real/./deep/.."), p("real")},
        {p("to-real/../outside"), p("outside")},
        {p("real/missing/../deep"), ""},
        {p("loop-a"), ""},
        {p("loop-a/x"), ""},
        {"/", "/"},
        {"/" + std::string(8, 'z') + "-not-there/x", "/" + std::string(8, 'z') + "-not-there/x"},
        {std::string(5000, '/') + "x", ""},
        {p(std::string(300, 'n')), ""},
    };
    for (const auto& c : cases) {
        const std::string answer = U::canonicalPath(c.path);
        EXPECT_EQ(libraryAnswer(c.path), answer) << c.path;
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, answer) << c.path;
        }
    }

    // A relative path is taken from the working folder.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(0, chdir(p("to-real").c_str()));
    EXPECT_EQ(p("real/deep/x"), U::canonicalPath("deep/x"));
    EXPECT_EQ(p("outside"), U::canonicalPath("escape"));
    ASSERT_EQ(0, chdir(here.c_str()));
    EXPECT_EQ("", U::canonicalPath(""));
}

// One folder resolved once answers as isPathInside does for each path; a folder that could not
// be resolved holds nothing.
TEST(CanonicalPathTest, FolderBoundsAnswerAsIsPathInside)
{
    Orvane::Test::TempDir tmp;
    const std::string base = U::canonicalPath(tmp.path());
    const auto p = [&base](const std::string& relative) { return base + "/" + relative; };
    Poco::File(p("sync/a")).createDirectories();
    Poco::File(p("sync2")).createDirectories();
    Poco::File(p("outside")).createDirectories();
    ASSERT_EQ(0, symlink(p("outside").c_str(), p("sync/escape").c_str()));
    ASSERT_EQ(0, symlink(p("sync").c_str(), p("to-sync").c_str()));

    const std::string folders[] = {p("sync"), p("to-sync"), "/", p(std::string(300, 'n'))};
    const std::string paths[] = {
        p("sync"),      p("sync/a/new.txt"), p("sync2/x"), p("sync/escape/x"),
        p("to-sync/a"), p("sync/../sync2"),  p("outside"), ""};
    for (const std::string& folder : folders) {
        const U::FolderBounds bounds(folder);
        for (const std::string& path : paths)
            EXPECT_EQ(U::isPathInside(path, folder), bounds.contains(path))
                << path << " in " << folder;
    }
    EXPECT_TRUE(U::FolderBounds(p("to-sync")).contains(p("sync/a")));
    EXPECT_FALSE(U::FolderBounds(p("sync")).contains(p("sync2")));
    EXPECT_FALSE(U::FolderBounds(p(std::string(300, 'n'))).contains(p("sync")));
}

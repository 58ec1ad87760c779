#pragma once
// A folder tree, a profile and a fixed time zone for the listing tests.

#include "orvane/context/ProfileAccess.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// A logged-in profile whose answers the listing and access tests set: roots, path filter,
/// sync folder.
class ListingProfile : public Util::ProfileAccess {
public:
    bool roots = false;
    std::vector<std::string> rootList;
    std::string filter;
    std::string syncDir;

    bool isProfileLoggedIn() const override { return true; }
    bool enableRoots() const override { return roots; }
    std::vector<std::string> getRootPathList(int) const override { return rootList; }
    std::string pathFilterRegex() const override { return filter; }
    std::string getOrvaneSyncDir() const override { return syncDir; }
};

/// A temporary folder to list, a home folder for the desktop and documents places, the
/// local time zone fixed at UTC and a profile installed; all undone afterwards.
class ListingTest : public ::testing::Test {
protected:
    ListingTest() : profile(std::make_shared<ListingProfile>())
    {
        env->set("HOME", home.path());
        env->unset("XDG_CONFIG_HOME");
        env->set("TZ", "UTC");
        tzset();
        Util::ProfileAccess::install(profile);
    }
    ~ListingTest() override
    {
        Util::ProfileAccess::install(nullptr);
        env.reset();
        tzset();
    }

    /// root/relative.
    std::string p(const std::string& relative) const { return dir.file(relative); }

    /// A file of `size` bytes, last modified at `epoch` (seconds since 1970, UTC).
    void file(const std::string& relative, std::size_t size = 0, long epoch = 1317395045)
    {
        writeFile(p(relative), std::string(size, 'x'));
        touch(relative, epoch);
    }
    void folder(const std::string& relative, long epoch = 1317395045)
    {
        Poco::File(p(relative)).createDirectories();
        touch(relative, epoch);
    }
    void touch(const std::string& relative, long epoch)
    {
        struct utimbuf times = {static_cast<time_t>(epoch), static_cast<time_t>(epoch)};
        utime(p(relative).c_str(), &times);
    }

    /// The texts of every element `tag`, in document order, after checking with xmllint
    /// that the document is well-formed.
    static std::vector<std::string> all(const std::string& xml, const std::string& tag)
    {
        EXPECT_TRUE(xmlWellFormed(xml)) << xml;
        std::vector<std::string> found;
        std::regex element("<" + tag + ">([^<]*)</" + tag + ">");
        for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it)
            found.push_back((*it)[1]);
        return found;
    }

    TempDir dir, home;
    std::shared_ptr<ListingProfile> profile;
    std::unique_ptr<ScopedEnv> env{new ScopedEnv};
};

}  // namespace Test
}  // namespace Orvane

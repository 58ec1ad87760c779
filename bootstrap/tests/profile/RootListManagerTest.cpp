// The process's shared root folders and their file.

#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using Orvane::System::RootListItem;
// The alias names the class in Orvane::System. Orvane::RootListManager, used in the last test, is
// the accessor function of the same name.
typedef Orvane::System::RootListManager Roots;

namespace {

/// A fresh data root for the process's settings and INI store.
class RootListManagerTest : public ::testing::Test {
protected:
    RootListManagerTest()
    {
        // The root member is declared last but is already built here, since members are
        // constructed before the constructor's body runs.
        Orvane::Settings()->getConfig()->init(root.path());
        Orvane::Settings()->getIniConfigManager()->init();
    }

    // Returns the paths in the manager's order, so tests can compare whole lists.
    static std::vector<std::string> paths(const Roots& manager, int filter)
    {
        std::vector<RootListItem> items;
        manager.getRootPathList(items, filter);
        std::vector<std::string> result;
        for (const RootListItem& item : items) result.push_back(item.getPath());
        return result;
    }

    std::string file() const { return root.file("rootlist.xml"); }

    Orvane::Test::TempDir root;
};

typedef std::vector<std::string> Paths;

}  // namespace

TEST_F(RootListManagerTest, AddRemoveFilterAndSave)
{
    // No file exists yet: a new manager starts with no roots and the switch off.
    Roots roots;
    EXPECT_FALSE(roots.enableRoots());
    EXPECT_TRUE(paths(roots, 0).empty());

    // The return value counts roots added: 1 for a new path, 0 for one already listed. Paths are
    // compared by exact case.
    EXPECT_EQ(1, roots.rootPathAdd("/srv/music", false, false));
    EXPECT_EQ(0, roots.rootPathAdd("/srv/music", false, false));
    EXPECT_EQ(1, roots.rootPathAdd("/srv/Music", false, false));  // another root
    const std::string saved = Orvane::Test::readFile(file());
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(saved)) << saved;
    EXPECT_EQ("2", Orvane::Test::xmlText(saved, "count(/variantrow/*)"));

    // The first flag marks the root transient, the second is the one getSecondFlag returns.
    EXPECT_EQ(1, roots.rootPathAdd("/run/plugin-share", true, true));
    // A repeated add is ignored, flags included: the root is still missing from the filter 1 list
    // below, so it stayed transient.
    EXPECT_EQ(0, roots.rootPathAdd("/run/plugin-share", false, false));
    EXPECT_EQ(saved, Orvane::Test::readFile(file()));  // transient roots are not saved
    EXPECT_EQ(1, roots.rootPathAdd("/srv/second & <odd>", false, true));

    EXPECT_EQ((Paths{"/srv/music", "/srv/Music", "/run/plugin-share", "/srv/second & <odd>"}),
              paths(roots, 0));
    // Filter 0 returns all roots. Filter 1 drops the transient one, and filter 2 also drops the
    // one with just the second flag set. Filter 3 does not combine those two exclusions, which
    // would leave the two plain roots: it returns nothing here.
    EXPECT_EQ((Paths{"/srv/music", "/srv/Music", "/srv/second & <odd>"}), paths(roots, 1));
    EXPECT_EQ((Paths{"/srv/music", "/srv/Music"}), paths(roots, 2));
    EXPECT_TRUE(paths(roots, 3).empty());
    std::vector<RootListItem> appended(1);
    roots.getRootPathList(appended, 0);
    EXPECT_EQ(5u, appended.size());  // not cleared first

    // Deleting the file makes a later save visible, because the file can only reappear if the
    // manager writes it.
    Poco::File(file()).remove();
    EXPECT_EQ(0, roots.rootPathRemove("/not/listed"));
    EXPECT_FALSE(Poco::File(file()).exists());  // not rewritten
    EXPECT_EQ(1, roots.rootPathRemove("/run/plugin-share"));
    EXPECT_TRUE(Poco::File(file()).exists());  // rewritten, saved roots unchanged
    EXPECT_EQ(1, roots.rootPathRemove("/srv/music"));

    // A new instance reads the saved roots back, both flags clear, in the file's order.
    const std::string final = Orvane::Test::readFile(file());
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(final)) << final;
    // The constructor loads the file. Its two entries are what remains of three saved roots after
    // "/srv/music" was removed.
    Roots again;
    std::vector<RootListItem> items;
    again.getRootPathList(items, 0);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("/srv/Music", items[0].getPath());
    EXPECT_EQ("/srv/second & <odd>", items[1].getPath());
    for (const RootListItem& item : items) {
        EXPECT_FALSE(item.isTransient());
        EXPECT_FALSE(item.getSecondFlag());
    }
}

TEST_F(RootListManagerTest, TheSwitchLivesInTheIniStore)
{
    {
        Roots roots;
        // The value is set through one instance and read through others, so it cannot merely be a
        // member of the object.
        roots.enableRoots(true);
        EXPECT_TRUE(roots.enableRoots());
    }
    EXPECT_EQ("1", Orvane::Settings()->getIniConfigManager()->getConfigValue("ORVANE",
                                                                             "ENABLEROOTS", ""));
    EXPECT_TRUE(Roots().enableRoots());
    Roots().enableRoots(false);
    EXPECT_FALSE(Roots().enableRoots());
}

TEST_F(RootListManagerTest, AnUnreadableFileGivesNoRoots)
{
    // Neither element is closed, so the text is not well-formed XML. Construction must survive
    // this and leave the list empty rather than throw.
    Orvane::Test::writeFile(file(), "<variantrow><rowentry>");
    EXPECT_TRUE(paths(Roots(), 0).empty());
}

TEST_F(RootListManagerTest, TheAccessorHandsOutOneInstance)
{
    // Eight threads ask for the instance at about the same time. Each writes only its own slot, so
    // the vector needs no lock, and the joins finish before the slots are compared.
    std::vector<Roots*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Orvane::RootListManager(); });
    for (std::thread& t : threads) t.join();
    for (Roots* p : seen) EXPECT_EQ(seen[0], p);
    EXPECT_NE(nullptr, seen[0]);
}

/*
 * Checks the manager that holds several translation archives, picks the catalogue of the current
 * language from each and answers lookups across them. The fixture builds a master and a plug-in
 * archive afresh for each test, so tests may add, remove and reload them freely. Control runs from
 * adding an archive under a tag, through language changes, to lookups by id or by tag. The last
 * tests call the manager from several threads and check that the accessor hands out one shared
 * instance.
 */
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"

#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <atomic>
#include <thread>

using Orvane::Test::CapturedLog;
using UtilPoManager = Orvane::Util::PoManager;

namespace {

const std::string kPoDataDir = Orvane::Test::buildPath("ORVANE_TEST_DATA") + "/po";

// Two catalogue archives made by the zip tool from the fixtures: the master one in
// "a/" (english, german, a language in a sub-folder, a member without a dot) and a
// plug-in one in "b/" (english only); "a/..." sorts before "b/...".
class PoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string src = dir.file("src");
        Poco::File(src + "/extra").createDirectories();
        Poco::File(src + "/plugin").createDirectories();
        Poco::File(dir.file("a")).createDirectories();
        Poco::File(dir.file("b")).createDirectories();
        Poco::File(kPoDataDir + "/english.po").copyTo(src + "/english.po");
        Poco::File(kPoDataDir + "/german.po").copyTo(src + "/german.po");
        // A copy of the German text under another name: the language list is built from member
        // names, so the content does not matter here.
        Poco::File(kPoDataDir + "/german.po").copyTo(src + "/extra/spanish.po");
        Poco::File(kPoDataDir + "/plugin/english.po").copyTo(src + "/plugin/english.po");
        Orvane::Test::writeFile(src + "/README", "catalogues\n");
        // The paths are relative to src, where zip runs, so the members get plain names such as
        // "english.po", which is the form the language names are derived from.
        zip(src,
            {"../a/translations.zip", "english.po", "german.po", "extra/spanish.po", "README"});
        zip(src + "/plugin", {"../../b/translations.zip", "english.po"});
        master = dir.file("a/translations.zip");
        plugin = dir.file("b/translations.zip");
    }

    static void zip(const std::string& cwd, const std::vector<std::string>& args)
    {
        // env -C changes the folder for the child process alone; the test process keeps its own.
        std::vector<std::string> all = {"-C", cwd, "zip", "-q", "-X", "-D"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = Orvane::Test::runTool("env", all);
        // A failure returns from this helper and not from SetUp, but since it is recorded as
        // fatal, googletest then skips the test body.
        ASSERT_EQ(0, r.exitCode) << r.err;
    }

    Orvane::Test::TempDir dir;
    std::string master;
    std::string plugin;
};

}  // namespace

TEST_F(PoManagerTest, NewManagerIsEmpty)
{
    UtilPoManager po;
    EXPECT_EQ("english", po.getLanguage());
    EXPECT_TRUE(po.getTranslationLanguageList().empty());
    // An id without a translation comes back unchanged, so callers always have a text to show.
    EXPECT_EQ("Save", po.getTranslation("Save"));
    EXPECT_EQ("<translations></translations>", po.getTranslationXML("core"));
}

TEST_F(PoManagerTest, MasterArchiveGivesLanguagesAndCatalogue)
{
    CapturedLog log("PoManager");
    UtilPoManager po;
    ASSERT_TRUE(po.addMasterPoVfs(master, "core"));
    // A language name is the member's path without its extension: "extra/spanish.po" gives
    // "extra/spanish", and README, having no dot, stays as it is.
    EXPECT_EQ((std::set<std::string>{"README", "english", "extra/spanish", "german"}),
              po.getTranslationLanguageList());
    EXPECT_EQ("Wrong user name or password", po.getTranslation("Login failed"));
    auto lines = log.lines();
    // Four members but one log line: adding an archive loads just the catalogue of the current
    // language.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Poco::Message::PRIO_TRACE, lines[0].priority);
    EXPECT_EQ("Loaded Po File english.po with 6 strings successfully!", lines[0].text);

    EXPECT_FALSE(po.addMasterPoVfs(plugin, "other"));  // only one master
    EXPECT_EQ("Share", po.getTranslation("Share"));    // the second archive was not added
    EXPECT_EQ(4u, po.getTranslationLanguageList().size());
}

TEST_F(PoManagerTest, UnreadableMasterIsLoggedAndMayBeRetried)
{
    CapturedLog log("PoManager");
    UtilPoManager po;
    // A failed attempt must not use up the single master place, or the second call at the end
    // would be refused.
    EXPECT_FALSE(po.addMasterPoVfs(dir.file("missing.zip"), "core"));
    auto lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority);
    EXPECT_EQ("Orvane::Util::PoManager::addMasterPoVfsException ", lines[0].text);
    EXPECT_TRUE(po.getTranslationLanguageList().empty());
    EXPECT_TRUE(po.addMasterPoVfs(master, "core"));
}

TEST_F(PoManagerTest, LookupsWalkCataloguesInPathOrder)
{
    UtilPoManager po;
    // Adding in the reverse of path order separates the two possible rules: if insertion order
    // decided, "Login failed" would give the plug-in's text.
    EXPECT_TRUE(po.addPoVfs(plugin, "share"));  // added first, but its path sorts second
    EXPECT_TRUE(po.addMasterPoVfs(master, "core"));
    const std::pair<const char*, const char*> cases[] = {
        {"Login failed", "Wrong user name or password"},  // both know it: "a/" wins
        {"Share", "Share a folder"},                      // only the plug-in knows it
        {"Save", "Save"},
        {"Unknown text", "Unknown text"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, po.getTranslation(c.first)) << c.first;

    // The XML is chosen by tag, so it shows the plug-in's own "Login failed" even though the
    // master wins in getTranslation.
    EXPECT_EQ("<translations>"
              "<translation><key><![CDATA[Login failed]]></key>"
              "<value><![CDATA[Plug-in login failed]]></value></translation>"
              "<translation><key><![CDATA[Share]]></key>"
              "<value><![CDATA[Share a folder]]></value></translation>"
              "</translations>",
              po.getTranslationXML("share"));
    EXPECT_EQ("<translations></translations>", po.getTranslationXML("unknown"));
}

TEST_F(PoManagerTest, SetLanguageReloadsEveryCatalogue)
{
    UtilPoManager po;
    ASSERT_TRUE(po.addMasterPoVfs(master, "core"));
    ASSERT_TRUE(po.addPoVfs(plugin, "share"));
    struct Step {
        const char* language;
        const char* save;
        const char* share;
        // Whether the plug-in catalogue has any entries in this language; without them its XML is
        // the bare root element.
        bool shareXml;
    };
    const Step steps[] = {
        {"german", "Speichern", "Share", false},  // the plug-in has no german.po
        {"klingon", "Save", "Share", false},      // no catalogue has it
        {"english", "Save", "Share a folder", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.language);
        // True even for "klingon", which neither archive contains: the language is still switched
        // and lookups fall back to the ids.
        EXPECT_TRUE(po.setLanguage(s.language));
        EXPECT_EQ(s.language, po.getLanguage());
        EXPECT_EQ(s.save, po.getTranslation("Save"));
        EXPECT_EQ(s.share, po.getTranslation("Share"));
        EXPECT_EQ(s.shareXml, po.getTranslationXML("share") != "<translations></translations>");
    }
    // A catalogue added after a change loads the current language.
    po.setLanguage("german");
    ASSERT_TRUE(po.removePoVfs(master));
    // With the master gone the plug-in alone is left, and it has no German catalogue, so the id
    // itself comes back.
    EXPECT_EQ("Save", po.getTranslation("Save"));
    EXPECT_TRUE(po.addPoVfs(master, "core"));
    EXPECT_EQ("Speichern", po.getTranslation("Save"));
}

TEST_F(PoManagerTest, AddAndRemoveCatalogues)
{
    UtilPoManager po;
    const std::string missing = dir.file("c/translations.zip");
    const std::string notZip = dir.file("notzip.zip");
    Orvane::Test::writeFile(notZip, "msgid \"Save\"\nmsgstr \"Not from a zip\"\n");
    // False reports that nothing could be loaded, yet the path stays registered. That is why the
    // second add is refused as a duplicate and why removePoVfs succeeds once and then fails.
    EXPECT_FALSE(po.addPoVfs(missing, "x"));  // kept, not valid
    EXPECT_FALSE(po.addPoVfs(missing, "x"));  // already there
    EXPECT_FALSE(po.addPoVfs(notZip, "x"));
    EXPECT_EQ("Save", po.getTranslation("Save"));
    EXPECT_EQ("<translations></translations>", po.getTranslationXML("x"));
    EXPECT_TRUE(po.removePoVfs(missing));
    EXPECT_FALSE(po.removePoVfs(missing));
    EXPECT_FALSE(po.removePoVfs(plugin));
    EXPECT_TRUE(po.addPoVfs(plugin, "share"));
    // The path identifies a catalogue, not the tag: the same archive under another tag is still a
    // duplicate.
    EXPECT_FALSE(po.addPoVfs(plugin, "other"));
    EXPECT_EQ("Share a folder", po.getTranslation("Share"));
    EXPECT_TRUE(po.removePoVfs(plugin));
    EXPECT_EQ("Share", po.getTranslation("Share"));
}

TEST_F(PoManagerTest, LookupsRunWhileLanguageChanges)
{
    UtilPoManager po;
    ASSERT_TRUE(po.addMasterPoVfs(master, "core"));
    std::atomic<bool> done(false);
    std::atomic<int> wrong(0);
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                std::string save = po.getTranslation("Save");
                std::string language = po.getLanguage();
                // Each call is checked on its own, because the language may change between them;
                // German text with "english" as the language is no error here. Any other value
                // would mean a reader saw a half-finished reload.
                if (save != "Save" && save != "Speichern") ++wrong;
                if (language != "english" && language != "german") ++wrong;
                po.getTranslationXML("core");
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        // Even rounds set German and odd ones English. The last round is 39, so English is current
        // when the final lookup expects "Save".
        po.setLanguage(i % 2 ? "english" : "german");
        po.addPoVfs(plugin, "share");
        po.removePoVfs(plugin);
    }
    // Must come before the joins: the readers loop until they see it.
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ("Save", po.getTranslation("Save"));
}

TEST(PoManagerAccessorTest, OneManagerForTheProcess)
{
    // Sized up front and never resized, so each thread can write its own slot without a lock; the
    // slots are read after the joins.
    std::vector<UtilPoManager*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&seen, i] { seen[i] = Orvane::PoManager(); });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(nullptr, seen[0]);
    for (UtilPoManager* p : seen) EXPECT_EQ(seen[0], p);
    EXPECT_EQ(seen[0], Orvane::PoManager());
}

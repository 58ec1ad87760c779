/*
 * Exercises plug-in and system updates against real files: the tests lay out packages on a test
 * server and manifests in a temporary program folder, call an UpdateManager, then compare files,
 * flags, log lines and loaded plug-ins. The fixture makes that folder the working directory, so a
 * relative key such as "plugins/versioned/versioned.so" names a file in it. Networking and pauses
 * go to recorders that the tests read back. The plug-in manager and the restart request are shared
 * by the whole process, so what a test leaves there must be cleared before the next one runs.
 */
#include "orvane/runner/UpdateManager.h"

#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/runner/UpdatePluginActivity.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/util/Sleeper.h"

#include "UpdateTestSupport.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/Event.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Orvane::Test;
using Orvane::Data::Activity;
using Orvane::Data::ActivityPtr;
using Orvane::Data::ManagerOwner;
using Orvane::Patch::SystemPatcher;
using Orvane::Patch::UpdateManager;

namespace {

bool fileExists(const std::string& path) { return Poco::File(path).exists(); }

/// Peer networking as a switch that records how it was turned.
class RecordingSwitch : public Orvane::Patch::NetworkSwitch {
public:
    explicit RecordingSwitch(bool on) : _on(on) {}
    bool networkEnable() const override { return _on; }
    void networkEnable(bool enable) override
    {
        _on = enable;
        turns.push_back(enable);
    }
    // Holds one entry for each call, even one that repeats the current state, so a test can
    // compare the exact sequence. The state given to the constructor is not part of it.
    std::vector<bool> turns;

private:
    bool _on;
};

// Shared set-up for the tests. Its manager is wired to the recording switch, so a test sees when
// networking was turned without touching the real network settings.
class UpdateManagerTest : public ::testing::Test {
protected:
    UpdateManagerTest()
        : inProgram(program.path()),
          network(std::make_shared<RecordingSwitch>(true)),
          manager(network)
    {
        manifestKeys();
        installTestKey();
        // Takes the place of the real pause source, so a test can check the exact lengths asked
        // for. The callback captures the fixture and therefore has to be removed before the
        // fixture goes. The lock keeps appends from different threads apart.
        Orvane::Util::Sleeper::setSource([this](long ms) {
            std::lock_guard<std::mutex> lock(mutex);
            pauses.push_back(ms);
        });
    }
    // Runs before the members are destroyed, so the plug-ins are stopped and unloaded while the
    // program folder and the working directory are still in place. The pause source goes first
    // because it points into this object, and the script variable is dropped so that it cannot
    // steer the test library in a later test.
    ~UpdateManagerTest() override
    {
        Orvane::Util::Sleeper::setSource(nullptr);
        unsetenv("ORVANE_TEST_PLUGIN_SCRIPT");
        Orvane::Plugin::PluginManager* plugins = Orvane::PluginManager();
        std::vector<std::string> keys;
        // The keys are copied into a list of their own, so unloading a plug-in inside the loop
        // does not disturb the iteration.
        plugins->getPluginList(keys);
        for (const std::string& key : keys) {
            plugins->stopPlugin(key);
            plugins->unloadPlugin(key);
        }
    }

    /// "plugins/versioned" holding the library at version `version` and its local manifest
    /// (1.0.0.0) whose BaseURL is the package `package`; the library's key.
    std::string versionedPlugin(int version, const std::string& package)
    {
        // The key stays relative while the files are written through the full path; both meet
        // because the program folder is the working directory.
        const std::string key = "plugins/versioned/versioned.so";
        // The installed file name is the same whatever the version: version 1 copies the library
        // "versioned1" to versioned.so. Calling this again overwrites library and manifest, which
        // is how a test goes back to an outdated plug-in between its cases.
        copyTestPlugin("versioned" + std::to_string(version), program.file(key));
        writeLocalManifest(program.file("plugins/versioned"), "versioned", "1.0.0.0",
                           server.packageURL(package));
        return key;
    }

    /// The package `name` holding version 2 of the library (or `library` bytes).
    void versionedPackage(const std::string& name, const std::string& library = std::string())
    {
        // The package name is part of the input folder, so two packages made in one test, such as
        // "broken" and "good", do not mix their files.
        const std::string input = program.file("input-" + name);
        Poco::File(input).createDirectories();
        // Empty means "use the real version 2 library", so a package with a zero-byte library
        // cannot be made this way.
        if (library.empty())
            Poco::File(testPlugin("versioned2")).copyTo(input + "/versioned.so");
        else
            writeFile(input + "/versioned.so", library);
        server.makePackage(name, input, "2.0.0.0");
    }

    bool load(const std::string& key, const std::string& folder)
    {
        Orvane::Plugin::PluginManager* plugins = Orvane::PluginManager();
        std::string error;
        // The steps depend on each other and stop at the first failure: init runs only after a
        // successful load, start only after a successful init. The caller gets a plain false,
        // since the error text is not passed on.
        return plugins->loadPlugin(key, folder, {}, error) && plugins->initPlugin(key) &&
               plugins->startPlugin(key);
    }

    // Declaration order matters, as members are built from top to bottom and destroyed in reverse.
    // The folder must exist before it becomes the working directory, and the switch before the
    // manager that receives it. On the way out the working directory is released before the
    // folder.
    TempDir program;
    ScopedWorkingDir inProgram;
    UpdateServer server;
    std::shared_ptr<RecordingSwitch> network;
    UpdateManager manager;
    std::mutex mutex;
    // Lengths in milliseconds, in the order in which the pauses were asked for.
    std::vector<long> pauses;
};

}  // namespace

TEST_F(UpdateManagerTest, PluginPathsMustLieBelowAPluginsFolder)
{
    Poco::File(program.file("plugins/x")).createDirectories();
    Poco::File(program.file("outside")).createDirectories();
    // The link lies below "plugins" by name but leads to a folder next to it, so a check on the
    // text of the path alone would accept it.
    ASSERT_EQ(0, symlink(program.file("outside").c_str(), program.file("plugins/link").c_str()));
    // Accepted paths name a folder below "plugins" or a file inside such a folder. It need not
    // exist yet: "plugins/new/new.so" passes although nothing created it. The name is
    // case-sensitive, and a path that leaves the folder through ".." or through the link is
    // refused, whatever it starts with.
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"plugins/x", true},
        {"plugins/x/", true},
        {"plugins/x/x.so", true},
        {"plugins/new/new.so", true},
        {"plugins/", false},
        {"plugins", false},
        {"plugins/top.so", false},  // its folder is the plug-ins folder itself
        {"Plugins/x", false},
        {"plugins/../x", false},
        {"plugins/x/../../outside", false},
        {"plugins/link", false},
        {"plugins/link/y.so", false},
        {"outside", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.accepted, manager.checkPluginPath(c.path)) << c.path;

    // The profile's plug-ins folder counts only while the profile is logged in.
    std::string profileFolder;
    {
        LoggedInProfile alice;
        // Copied out of the inner scope, so the same path can be tried again after the log-out.
        profileFolder = alice.pluginsFolder();
        Poco::File(profileFolder + "/p").createDirectories();
        EXPECT_TRUE(manager.checkPluginPath(profileFolder + "/p"));
        EXPECT_TRUE(manager.checkPluginPath(profileFolder + "/p/p.so"));
        EXPECT_FALSE(manager.checkPluginPath(profileFolder));
        // Climbs two levels: "p/.." is the plug-ins folder itself, the next ".." its parent, so
        // the path ends in "userdata" beside the plug-ins folder.
        EXPECT_FALSE(manager.checkPluginPath(profileFolder + "/p/../../userdata"));
    }
    EXPECT_FALSE(manager.checkPluginPath(profileFolder + "/p"));
}

TEST_F(UpdateManagerTest, UpdatesALoadedPluginToTheNewLibrary)
{
    LoggedInProfile alice;
    versionedPackage("versioned");
    const std::string key = versionedPlugin(1, "versioned");
    // Loading first is the point of this test: the update then has to stop, unload, patch and load
    // again, where an unloaded plug-in needs only the last two.
    ASSERT_TRUE(load(key, program.file("plugins/versioned")));
    Orvane::Plugin::PluginManager* plugins = Orvane::PluginManager();
    ASSERT_EQ("1.0.0.0", plugins->getPluginVersion(key));

    // Opened after the first load, so the sequence below holds only what the update itself caused.
    LogSequence log({"TestPlugin"});
    EXPECT_TRUE(manager.doPluginUpdate(key));
    // The version comes from the loaded library and shows that the code in memory was exchanged.
    // The byte comparison and the manifest version that follow show the same for the disk.
    EXPECT_EQ("2.0.0.0", plugins->getPluginVersion(key));
    EXPECT_TRUE(sameBytes(testPlugin("versioned2"), program.file(key)));
    EXPECT_EQ("2.0.0.0", manifestVersion(program.file("plugins/versioned/manifest.xml")));
    // The old service has to be shut down and destroyed before the new one is constructed; both
    // versions alive at once would give another order here.
    EXPECT_EQ((std::vector<std::string>{"TestPlugin|shutdown Versioned::Service",
                                        "TestPlugin|destroy Versioned::Service",
                                        "TestPlugin|construct Versioned::Service",
                                        "TestPlugin|init Versioned::Service [plugins/versioned/]",
                                        "TestPlugin|startup Versioned::Service"}),
              log.lines());
    // Networking was off around the unload, for the pause.
    EXPECT_EQ((std::vector<bool>{false, true}), network->turns);
    EXPECT_EQ(std::vector<long>{UpdateManager::NETWORK_PAUSE_MS}, pauses);

    const std::vector<ActivityPtr> entries = alice.activities();
    // The newest entry is read with back(), which is undefined on an empty vector, hence the
    // assertion before it.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ("versioned application updated to version: 2.0.0.0", entries.back()->getMessage());
    EXPECT_EQ(Activity::LEVEL_INFO, entries.back()->getLevel());
    EXPECT_EQ(Activity::SOURCE_PLUGIN, entries.back()->getSource());
}

TEST_F(UpdateManagerTest, APluginThatIsNotLoadedIsPatchedAndLoaded)
{
    LoggedInProfile alice;
    versionedPackage("versioned");
    const std::string key = versionedPlugin(1, "versioned");
    // Suspended beforehand so that the test can see the update lift the suspension once the
    // patched plug-in loads.
    SystemPatcher().suspendPlugin(program.file("plugins/versioned"));

    EXPECT_TRUE(manager.doPluginUpdate(key));
    EXPECT_EQ("2.0.0.0", Orvane::PluginManager()->getPluginVersion(key));
    EXPECT_FALSE(SystemPatcher().isPluginSuspended(program.file("plugins/versioned")));
    // Nothing had to be unloaded, so networking was not switched and no pause was taken.
    EXPECT_TRUE(network->turns.empty());
    EXPECT_TRUE(pauses.empty());
}

TEST_F(UpdateManagerTest, WithoutAProfileThePatchedPluginStaysUnloaded)
{
    // A log-out that came first has unloaded the application plug-ins.
    versionedPackage("versioned");
    const std::string key = versionedPlugin(1, "versioned");
    // False although the patch went through: the manifest already says 2.0.0.0. The result tells
    // whether the plug-in ended up running, so a caller must not read false as "files unchanged".
    EXPECT_FALSE(manager.doPluginUpdate(key));
    EXPECT_EQ("2.0.0.0", manifestVersion(program.file("plugins/versioned/manifest.xml")));
    EXPECT_FALSE(Orvane::PluginManager()->isPluginLoaded(key));
}

TEST_F(UpdateManagerTest, FailuresLeaveThePluginUnloaded)
{
    LoggedInProfile alice;
    // The text is packed and patched like a proper library; it fails only when the plug-in manager
    // tries to load it. That separates this case from a failed patch.
    versionedPackage("broken", "not a library");
    const std::string folder = program.file("plugins/versioned");
    Orvane::Plugin::PluginManager* plugins = Orvane::PluginManager();
    SystemPatcher patcher;

    // The patch fails: unloaded, not suspended.
    std::string key = versionedPlugin(1, "absent");
    ASSERT_TRUE(load(key, folder));
    // The second source name is empty, so lines logged without a source appear as "|text" and are
    // matched with a leading bar.
    LogSequence log({"UpdateManager", ""});
    EXPECT_FALSE(manager.doPluginUpdate(key));
    EXPECT_TRUE(log.has("UpdateManager|Failed Patch plugins/versioned/"));
    EXPECT_FALSE(plugins->isPluginLoaded(key));
    EXPECT_FALSE(patcher.isPluginSuspended(folder));
    // A failed patch leaves the old library in place, which is why this case does not suspend the
    // plug-in while the two below do.
    EXPECT_TRUE(sameBytes(testPlugin("versioned1"), program.file(key)));

    // The patched library does not load: unloaded and suspended, with an activity entry.
    key = versionedPlugin(1, "broken");
    EXPECT_FALSE(manager.doPluginUpdate(key));
    EXPECT_TRUE(log.has("|Failed to load plugin: " + key));
    EXPECT_FALSE(plugins->isPluginLoaded(key));
    EXPECT_TRUE(patcher.isPluginSuspended(folder));
    ASSERT_FALSE(alice.activities().empty());
    EXPECT_EQ("Failed to load plugin: " + key, alice.activities().back()->getMessage());
    EXPECT_EQ(Activity::LEVEL_WARNING, alice.activities().back()->getLevel());
    EXPECT_EQ(Activity::SOURCE_PLUGIN, alice.activities().back()->getSource());

    // Its services do not start: unloaded and suspended.
    versionedPackage("good");
    key = versionedPlugin(1, "good");
    // Makes the service's startup report failure while the library itself is sound, so loading
    // succeeds and only the start step fails. The fixture's destructor clears the variable.
    setenv("ORVANE_TEST_PLUGIN_SCRIPT", "startup:Versioned::Service=false", 1);
    EXPECT_FALSE(manager.doPluginUpdate(key));
    EXPECT_TRUE(log.has("|Failed to start plugin: " + key));
    EXPECT_FALSE(plugins->isPluginLoaded(key));
    EXPECT_TRUE(patcher.isPluginSuspended(folder));

    // A path outside the plug-ins folders: nothing is touched.
    writeFiles(program.file("elsewhere"), Files{{"elsewhere.so", "x"}});
    // Reading the requests also empties the list, so this call discards those of the cases above
    // and the check below sees only what the refused path caused.
    server.requests();
    EXPECT_FALSE(manager.doPluginUpdate(program.file("elsewhere/elsewhere.so")));
    EXPECT_TRUE(log.has("UpdateManager|Invalid Path : " + program.file("elsewhere/elsewhere.so")));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(patcher.isPluginSuspended(program.file("elsewhere")));
}

TEST_F(UpdateManagerTest, UpdateAllVisitsEveryPluginUnderItsKey)
{
    // Updated plug-ins are loaded again only while a profile is logged in.
    LoggedInProfile alice;
    // A native plug-in (a library named after its folder) and a web-only one.
    server.makePackage("native", Files{}, "1.0.0.0");
    // The library has to carry the folder's name to count as the plug-in's own, here native.so in
    // "native". Its key is then the file, while the web-only plug-in is known by its folder with a
    // trailing slash.
    copyTestPlugin("ordered", program.file("plugins/native/native.so"));
    writeLocalManifest(program.file("plugins/native"), "native", "1.0.0.0",
                       server.packageURL("native"));
    server.makePackage("web", Files{{"index.html", "<p>web</p>"}}, "2.0.0.0");
    writeLocalManifest(program.file("plugins/web"), "web", "1.0.0.0", server.packageURL("web"));
    // Skipped, each with its line.
    writeLocalManifest(program.file("plugins/.hidden"), "hidden", "1.0.0.0", "");
    writeLocalManifest(program.file("plugins/half"), "half", "1.0.0.0", "");
    // The manifest of "half" is in order; this marker file alone makes the pass skip it.
    writeFile(program.file("plugins/half/.installinprogress"), "...\n");
    // Left without a manifest, which gives the "Bad Manifest" line.
    Poco::File(program.file("plugins/bad")).createDirectories();

    LogSequence log({""});
    manager.updateAllPlugins();
    std::vector<std::string> keys;
    Orvane::PluginManager()->getPluginList(keys);
    EXPECT_EQ((std::vector<std::string>{"plugins/native/native.so", "plugins/web/"}), keys);
    EXPECT_EQ("<p>web</p>", readFile(program.file("plugins/web/index.html")));
    EXPECT_FALSE(manager.pluginUpdateAvailable);
    EXPECT_TRUE(
        log.has("|------------- Patcher: Completed: Skipping Invalid Path : plugins/.hidden"));
    EXPECT_TRUE(log.has(
        "|------------- Patcher: Completed: Skipping Partly Installed Plugin : plugins/half"));
    EXPECT_TRUE(
        log.has("|------------- Patcher: Completed: Skipping Bad Manifest in Path : plugins/bad/"));
    EXPECT_TRUE(log.has("|------------- Patcher: Doesn't need Patch, but still processing plugin "
                        ": plugins/native/"));
    EXPECT_TRUE(log.has("|------------- Patcher: Finished Checking Updates"));
    EXPECT_FALSE(Orvane::PluginManager()->isPluginLoaded("plugins/half/"));
}

TEST_F(UpdateManagerTest, CheckingPluginsPatchesNothing)
{
    // Published now but installed locally only further down, so the first check finds just the
    // plain update and must leave the critical mark unset.
    server.makePackage("critical", Files{{"a.txt", "new"}}, "2.0.0.0", "<Critical>1</Critical>");
    server.makePackage("plain", Files{{"a.txt", "new"}}, "2.0.0.0");
    writeFiles(program.file("plugins/plain"), Files{{"a.txt", "old"}});
    writeLocalManifest(program.file("plugins/plain"), "plain", "1.0.0.0",
                       server.packageURL("plain"));

    manager.checkPluginUpdates(true);
    EXPECT_TRUE(manager.pluginUpdateAvailable);
    EXPECT_FALSE(manager.pluginUpdateCritical);
    EXPECT_EQ("old", readFile(program.file("plugins/plain/a.txt")));
    EXPECT_EQ("1.0.0.0", manifestVersion(program.file("plugins/plain/manifest.xml")));

    writeLocalManifest(program.file("plugins/critical"), "critical", "1.0.0.0",
                       server.packageURL("critical"));
    manager.checkPluginUpdates(true);
    EXPECT_TRUE(manager.pluginUpdateCritical);
    // Once the updates are gone the flag clears; the critical mark stays.
    Poco::File(program.file("plugins/plain")).remove(true);
    Poco::File(program.file("plugins/critical")).remove(true);
    manager.checkPluginUpdates(true);
    EXPECT_FALSE(manager.pluginUpdateAvailable);
    EXPECT_TRUE(manager.pluginUpdateCritical);

    // checkPlugin: without apply only the flags; with apply the patch.
    writeFiles(program.file("plugins/plain"), Files{{"a.txt", "old"}});
    writeLocalManifest(program.file("plugins/plain"), "plain", "1.0.0.0",
                       server.packageURL("plain"));
    Orvane::Plugin::Manifest local;
    // checkPlugin works on a manifest the caller has already parsed. The same object serves both
    // calls below, as the first one leaves the files alone.
    ASSERT_TRUE(local.loadData(program.file("plugins/plain/manifest.xml"), false));
    EXPECT_TRUE(manager.checkPlugin("plugins/plain", local, false, true));
    EXPECT_TRUE(manager.pluginUpdateAvailable);
    EXPECT_EQ("old", readFile(program.file("plugins/plain/a.txt")));
    EXPECT_TRUE(manager.checkPlugin("plugins/plain", local, true, true));
    EXPECT_EQ("new", readFile(program.file("plugins/plain/a.txt")));
}

TEST_F(UpdateManagerTest, ASystemUpdateIsFoundOnceAndEndsInARestartRequest)
{
    server.makePackage("system", Files{{"orvane", "new"}}, "2.0.0.0", "<Critical>true</Critical>");
    writeFiles(program.path(), Files{{"orvane", "old"}});
    // The system manifest sits directly in the program folder, not below "plugins".
    writeLocalManifest(program.path(), "system", "1.0.0.0", server.packageURL("system"));
    const std::string data = program.file("data");
    Poco::File(data).createDirectories();
    // With an argument the function sets the request, without one it reads it. Clearing it here
    // keeps a request left in the process from passing for one made by this test.
    Orvane::RequestApplicationRestart(false);

    EXPECT_TRUE(manager.checkSystemUpdates(data, false, true));
    EXPECT_TRUE(manager.systemUpdateAvailable);
    EXPECT_TRUE(manager.systemUpdateCritical);
    // One request for the check, and reading the list empties it, so the latched call that follows
    // must leave it empty.
    EXPECT_EQ(1u, server.requests().size());
    // Latched: no further check.
    EXPECT_TRUE(manager.checkSystemUpdates(data, false, true));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(Orvane::RequestApplicationRestart());

    // Applying fails while the package is gone; nothing is requested.
    Poco::File(server.root() + "/system/orvane.gz").renameTo(server.root() + "/orvane.gz");
    // The update was found earlier, but the file it needs has been moved away, so applying fails.
    // The manager keeps no lasting failure: once the file is back, the same call succeeds.
    EXPECT_FALSE(manager.checkSystemUpdates(data, true, true));
    EXPECT_FALSE(Orvane::RequestApplicationRestart());
    Poco::File(server.root() + "/orvane.gz").renameTo(server.root() + "/system/orvane.gz");

    EXPECT_TRUE(manager.checkSystemUpdates(data, true, true));
    EXPECT_TRUE(Orvane::RequestApplicationRestart());
    // The new program is placed next to the old one as orvane.rep, together with the "doupdate"
    // file.
    EXPECT_TRUE(fileExists(program.file("doupdate")));
    EXPECT_EQ("new", readFile(program.file("orvane.rep")));
    Orvane::RequestApplicationRestart(false);

    // Nothing newer: true, nothing set.
    UpdateManager fresh;
    // Local and published version are now both 2.0.0.0. A new manager is needed because the first
    // one has already latched its update.
    writeLocalManifest(program.path(), "system", "2.0.0.0", server.packageURL("system"));
    EXPECT_TRUE(fresh.checkSystemUpdates(data, true, true));
    EXPECT_FALSE(fresh.systemUpdateAvailable);
    EXPECT_FALSE(Orvane::RequestApplicationRestart());
}

TEST_F(UpdateManagerTest, InstallablePluginsLeaveOutInstalledAndUnsuitableOnes)
{
    // Folder "inst" and name "installed" differ on purpose: the list entry INSTALLED is matched by
    // the manifest's name, regardless of case, and not by the folder.
    writeLocalManifest(program.file("plugins/inst"), "installed", "1.0.0.0", "");
    // Each entry but Fresh and ProfileOne has one reason to be left out: already installed,
    // another system, an architecture pattern that does not match, a runtime that is absent, or a
    // compatibility pattern such as "^9\." that the program's version does not meet. ProfileOne
    // sits in an "Other" element and is still offered, so the element's own name does not matter.
    writeFile(server.root() + "/list.xml",
              "<?xml version=\"1.0\"?><PluginList>"
              "<Plugin><Name>Fresh</Name><OS>Linux</OS><Version>1.0.0.0</Version>"
              "<BaseURL>http://x/fresh</BaseURL><CompatibleVersion>0.1.0.0</CompatibleVersion>"
              "</Plugin>"
              "<Plugin><Name>INSTALLED</Name><OS>Linux</OS></Plugin>"
              "<Other><Name>ProfileOne</Name><OS>Linux</OS></Other>"
              "<Plugin><Name>Windows</Name><OS>Windows</OS></Plugin>"
              "<Plugin><Name>Sparc</Name><OS>Linux</OS><Arch>^sparc$</Arch></Plugin>"
              "<Plugin><Name>Php</Name><OS>Linux</OS><Runtime>php</Runtime></Plugin>"
              "<Plugin><Name>Future</Name><OS>Linux</OS>"
              "<CompatibleVersion>^9\\.</CompatibleVersion>"
              "</Plugin></PluginList>");
    // Points the PHP program at a file that does not exist, so the Php entry is left out even on a
    // machine that has PHP installed.
    ScopedSetting php(Orvane::Plugin::PHP_CGI_PROGRAM_SETTING, program.file("no-php-cgi"),
                      std::string());
    auto names = [this](const std::string& url) {
        std::vector<Orvane::Plugin::Manifest::ManifestData> plugins;
        manager.getInstallablePlugins(url, plugins);
        std::vector<std::string> result;
        for (const auto& p : plugins) result.push_back(p.Name);
        return result;
    };
    const std::vector<std::string> offered = names(server.url() + "list.xml");
    EXPECT_EQ((std::vector<std::string>{"Fresh", "ProfileOne"}), offered);
    {
        LoggedInProfile alice;
        // Installed in the profile's folder rather than the program's, so ProfileOne drops out of
        // the list only while this profile is logged in.
        writeLocalManifest(alice.pluginsFolder() + "/one", "profileone", "1.0.0.0", "");
        ScopedSetting again(Orvane::Plugin::PHP_CGI_PROGRAM_SETTING, program.file("no-php-cgi"),
                            std::string());
        EXPECT_EQ(std::vector<std::string>{"Fresh"}, names(server.url() + "list.xml"));
    }

    // Well-formed XML with the wrong root element, which has to be refused in the same way as text
    // that is no XML.
    writeFile(server.root() + "/other.xml", "<?xml version=\"1.0\"?><Plugins><Plugin><Name>A"
                                            "</Name><OS>Linux</OS></Plugin></Plugins>");
    writeFile(server.root() + "/junk.xml", "not xml <<");
    // A sequence cut short at the end: the XML reader would read past the text.
    writeFile(server.root() + "/cut.xml", "<PluginList><Plugin><Name>A</Name></Plugin>\xE5");
    // The rows fail at different stages: the server has no such file, the text is not a usable
    // list, or no connection comes about. Each stage has its own log line, and in each case the
    // caller simply gets an empty list.
    const struct {
        std::string url, logged;
    } failures[] = {
        {server.url() + "absent.xml",
         "UpdateManager|UpdateManager: getInstallablePlugins " + server.url() + "absent.xml"},
        {server.url() + "junk.xml",
         "UpdateManager|getInstallablePlugins: Unable to parse Plugin List XML"},
        {server.url() + "other.xml",
         "UpdateManager|getInstallablePlugins: Unable to parse Plugin List XML"},
        {server.url() + "cut.xml",
         "UpdateManager|getInstallablePlugins: Unable to parse Plugin List XML"},
        {"http://127.0.0.1:1/list.xml", "UpdateManager|getInstallablePlugins: Exception: "},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.url);
        // A new capture for every row, so a line logged for an earlier address cannot satisfy a
        // later one.
        LogSequence log({"UpdateManager"});
        EXPECT_TRUE(names(f.url).empty());
        EXPECT_TRUE(log.has(f.logged));
    }
    // Empties the list of recorded requests, so the check after the empty address proves that no
    // request was sent.
    server.requests();
    EXPECT_TRUE(names("").empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateManagerTest, APluginListOverTheSettingIsRefused)
{
    const std::string list = "<?xml version=\"1.0\"?><PluginList>"
                             "<Plugin><Name>Fresh</Name><OS>Linux</OS><Version>1.0.0.0</Version>"
                             "</Plugin></PluginList>";
    writeFile(server.root() + "/list.xml", list);
    auto count = [this]() {
        std::vector<Orvane::Plugin::Manifest::ManifestData> plugins;
        manager.getInstallablePlugins(server.url() + "list.xml", plugins);
        return plugins.size();
    };
    {
        // One byte less than the list needs. Together with the exact size used further down, this
        // pins the limit as inclusive: a list of exactly the permitted size is still read.
        ScopedSetting limit("MaxPluginListBytes", static_cast<int>(list.size()) - 1, 0);
        LogSequence log({"UpdateManager"});
        EXPECT_EQ(0u, count());
        const std::vector<std::string> lines =
            log.matching({"UpdateManager|getInstallablePlugins: Exception: "});
        ASSERT_EQ(1u, lines.size());
        // The log line must not repeat the refused document. The search also rules out the
        // setting's name, which contains the same word.
        EXPECT_EQ(std::string::npos, lines[0].find("PluginList")) << lines[0];
    }
    ScopedSetting limit("MaxPluginListBytes", static_cast<int>(list.size()), 0);
    EXPECT_EQ(1u, count());
}

TEST_F(UpdateManagerTest, ActionsOfAMomentRunForEveryPlugin)
{
    for (const char* name : {"one", "two", ".dot"}) {
        Poco::File(program.file(std::string("plugins/") + name)).createDirectories();
        // Each manifest has two startup actions that differ only in the moment. The exact
        // comparison below would also show the "early" line if "pre" actions ran along with
        // "post".
        writeFile(program.file(std::string("plugins/") + name + "/manifest.xml"),
                  manifestXml(metaXml(name),
                              actionXml("post", "startup", "log", std::string("started ") + name) +
                                  actionXml("pre", "startup", "log", "early")));
    }
    LogSequence log({""});
    manager.processActions("post", "startup");
    // The plug-ins are visited in the folder's own order, which depends on the file system.
    std::vector<std::string> started = log.matching({"|LOG: "});
    std::sort(started.begin(), started.end());
    EXPECT_EQ((std::vector<std::string>{"|LOG: started one", "|LOG: started two"}), started);
    EXPECT_TRUE(log.has("|------------- ProcessActions: Completed: Skipping Invalid Path : "
                        "plugins/.dot"));
    EXPECT_TRUE(log.has("|~~~~~~~~~~~~~ END PROCESS ACTIONS : post = startup"));
}

TEST_F(UpdateManagerTest, TheUpdateActivityLingersTenSecondsUnlessStopped)
{
    // Driven pauses: the activity ends once the pass and its pause are over.
    std::vector<long> lingered;
    // Records the wait instead of spending it. The callback refers to the local vector, so it is
    // removed before that vector goes out of scope, and the second half of the test needs real
    // waits again.
    Orvane::Util::InterruptibleWait::setSource([&lingered](long ms) { lingered.push_back(ms); });
    {
        LogSequence log({"UpdatePluginActivity", ""});
        Orvane::Util::UpdatePluginActivity activity(&manager);
        activity.activity().start();
        // Sixty seconds is only an upper bound. Once the wait returns the activity has ended, so
        // the recorded lengths can be read without a lock.
        activity.activity().wait(60000);
        EXPECT_EQ(std::vector<long>{10000}, lingered);
        EXPECT_EQ((std::vector<std::string>{
                      "UpdatePluginActivity|UpdatePluginActivity Activity Starting....",
                      "|------------- Patcher: Finished Applying Updates : Now Checking for Any "
                      "Other Updates",
                      "|------------- Patcher: Finished Checking Updates",
                      "UpdatePluginActivity|UpdatePluginActivity Activity Stopping sleeping 10 "
                      "secs...."}),
                  log.matching({"UpdatePluginActivity|", "|------------- Patcher: Finished"}));
    }
    Orvane::Util::InterruptibleWait::setSource(nullptr);

    // Real pauses: stopping ends the ten seconds at once.
    Poco::Event pausing;
    // Signals the event as soon as the activity logs that it is about to linger, so the stop below
    // lands in the pause and not in the update pass. The hook is declared after the event it
    // refers to and is therefore destroyed first.
    CapturedLog hook("UpdatePluginActivity", [&pausing](const Poco::Message& m) {
        if (m.getText().find("Stopping sleeping") != std::string::npos) pausing.set();
    });
    Orvane::Util::UpdatePluginActivity activity(&manager);
    activity.activity().start();
    ASSERT_TRUE(pausing.tryWait(60000));
    EXPECT_TRUE(activity.activity().isRunning());
    activity.activity().stop();
    // Five seconds is less than the ten-second pause, so an activity that sat out its whole pause
    // would miss this limit.
    activity.activity().wait(5000);  // throws Poco::TimeoutException when it lingers
    EXPECT_FALSE(activity.activity().isRunning());
}

TEST_F(UpdateManagerTest, NetworkingIsSwitchedThroughTheNetworkSettings)
{
    LoggedInProfile alice;
    versionedPackage("versioned");
    const std::string key = versionedPlugin(1, "versioned");
    ASSERT_TRUE(load(key, program.file("plugins/versioned")));
    // Hides the fixture's recording switch of the same name; this test deals with the profile's
    // real network settings.
    Orvane::Data::NetworkManager* network = ManagerOwner::get()->getNetworkManager();
    // Switched on first, so the final check can tell whether the update turned networking back on
    // afterwards.
    network->networkEnable(true);

    UpdateManager owned;  // the owner's network settings
    EXPECT_TRUE(owned.doPluginUpdate(key));
    // The recorded pause shows that the update took the route that unloads a running plug-in, so
    // finding networking on afterwards means more than that it was left alone.
    EXPECT_EQ(std::vector<long>{UpdateManager::NETWORK_PAUSE_MS}, pauses);
    EXPECT_TRUE(network->networkEnable());
    EXPECT_EQ("2.0.0.0", Orvane::PluginManager()->getPluginVersion(key));
}

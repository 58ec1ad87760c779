// The application plug-ins of a login: the pass over the program's and the profile's plug-ins
// folders, safe mode, the launch list, and the log-out that stops and unloads them.

#include "usermanager/AccountFixture.h"

#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "support/LogTap.h"

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <set>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kLoginKey = keyOf("alice password");

/// A manifest with that name and operating-system pattern, listing `files` (unsigned).
std::string manifest(const std::string& name, const std::string& os = "Linux",
                     const std::string& files = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest><Meta><Name>" + name +
           "</Name><DisplayName>The " + name + "</DisplayName><Version>1.0.0.0</Version><OS>" + os +
           "</OS><Description>About " + name + "</Description></Meta><Files>" + files +
           "</Files><SharedLibraries/><Actions></Actions></OrvaneManifest>\n";
}

/// What a plug-in folder holds before the login.
enum Content {
    File,             ///< a plain file, not a folder
    Empty,            ///< a folder without a manifest
    Forged,           ///< a manifest listing a file, without a valid signature
    Foreign,          ///< a manifest for another operating system
    Garbled,          ///< a manifest whose operating-system pattern does not compile
    Web,              ///< a manifest and no library
    Native,           ///< a manifest and the login test plug-in
    PartlyInstalled,  ///< Native, with ".installinprogress"
    Suspended,        ///< Native, with ".suspendplugin"
    Broken,           ///< a manifest and a library file that is not a library
    FailsInit,        ///< Native, whose service refuses to initialise
    FailsStart        ///< Native, whose service refuses to start
};

/// How the folder is found after the login.
enum Outcome {
    Started,  ///< registered and started under its key
    Stopped,  ///< left as it was: neither registered nor suspended
    Marked,   ///< suspended, not registered
    Gone      ///< deleted
};

void lay(const std::string& folder, const std::string& name, Content content)
{
    const std::string path = folder + name;
    Poco::File(folder).createDirectories();
    if (content == File) {
        writeFile(path, "not a plug-in");
        return;
    }
    Poco::File(path).createDirectories();
    switch (content) {
    case Empty:
        return;
    case Forged:
        writeFile(path + "/manifest.xml",
                  manifest(name, "Linux", "<File Path=\"a.so\" Checksum=\"00\">a.so</File>"));
        return;
    case Foreign:
        writeFile(path + "/manifest.xml", manifest(name, "Plan9"));
        return;
    case Garbled:
        writeFile(path + "/manifest.xml", manifest(name, "(["));
        return;
    case Web:
        writeFile(path + "/manifest.xml", manifest(name));
        return;
    case Broken:
        writeFile(path + "/manifest.xml", manifest(name));
        writeFile(path + "/" + name + ".so", "not a library");
        return;
    default:
        break;
    }
    writeFile(path + "/manifest.xml", manifest(name));
    Poco::File(buildPath("ORVANE_LOGIN_PLUGIN")).copyTo(path + "/" + name + ".so");
    if (content == PartlyInstalled) writeFile(path + "/.installinprogress", "...\n");
    if (content == Suspended) writeFile(path + "/.suspendplugin", "...\n");
    if (content == FailsInit) writeFile(path + "/fail", "init\n");
    if (content == FailsStart) writeFile(path + "/fail", "start\n");
}

/// True for the lines the plug-in pass writes itself (not those of the loaders it calls).
bool passLine(const std::string& line)
{
    for (const char* prefix :
         {"------------- Patcher", "Patcher: Plugin", "Plugin ", "Failed to", "Loading as",
          "SafeMode Login", "Orvane::System::UserManager::loadPlugins"})
        if (line.compare(0, std::string(prefix).size(), prefix) == 0) return true;
    return false;
}

/// Counts the times a file is opened (for reading or writing) while it is watched.
class PluginLoginOpenCount {
public:
    explicit PluginLoginOpenCount(const std::string& path)
        : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (_fd < 0 || ::inotify_add_watch(_fd, path.c_str(), IN_OPEN) < 0)
            ADD_FAILURE() << "cannot watch " << path;
    }
    ~PluginLoginOpenCount()
    {
        if (_fd >= 0) ::close(_fd);
    }
    PluginLoginOpenCount(const PluginLoginOpenCount&) = delete;
    PluginLoginOpenCount& operator=(const PluginLoginOpenCount&) = delete;

    /// The opens since the previous call.
    int take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(_fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int _fd;
};

class PluginLoginTest : public ProfileServiceTest {
protected:
    PluginLoginTest()
    {
        layOutProfile(root, {"alice", kLoginKey, "Alice", "hint", "alice@x.org"});
        startService();
    }
    ~PluginLoginTest() override { stopService(); }

    /// The program's plug-ins folder, relative to the working folder as the pass reads it.
    static std::string programPlugins() { return "plugins/"; }
    std::string profilePlugins() const { return root.profileRoot("alice") + "/plugins/"; }

    /// The body of the one reply to the command (form in the body) from source and role.
    std::string ask(const std::string& operation, const std::string& body = "", int source = 70,
                    int role = 100)
    {
        Data::MessagePtr m = command(operation, source, role);
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        Util::MessageUtil::addHTTPRequest(m, "", "POST", "/core/" + operation);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return std::string();
        }
        return bodyOf(replies[0]);
    }

    void login(const std::string& extra = "")
    {
        const Result r =
            resultOf(ask("loginprofile", "profile=alice&password=" + kLoginKey + extra));
        ASSERT_EQ("1", r.result) << r.message;
    }

    /// The pass's own lines about the entry `path` at the latest login: from the line after
    /// the previous entry's closing line up to its own closing line ({} when it has none).
    std::vector<std::string> entryLines(const std::string& path) const
    {
        const std::string closing = "------------- Patcher: Completed Processing Plugin : ";
        std::vector<std::string> block, latest;
        for (const CapturedLog::Line& line : rootLog.lines()) {
            if (!passLine(line.text)) continue;
            block.push_back(line.text);
            if (line.text.compare(0, closing.size(), closing) == 0) {
                if (line.text == closing + path) latest = block;
                block.clear();
            }
        }
        return latest;
    }

    std::vector<std::string> passLines() const
    {
        std::vector<std::string> lines;
        for (const CapturedLog::Line& line : rootLog.lines())
            if (passLine(line.text)) lines.push_back(line.text);
        return lines;
    }

    /// The "pluginpath" texts of a launch list, in order.
    static std::vector<std::string> launchPaths(const std::string& list)
    {
        std::vector<std::string> paths;
        const int count = std::stoi(xmlText(list, "count(/launchableplugins/plugin)"));
        for (int i = 1; i <= count; ++i)
            paths.push_back(
                xmlText(list, "/launchableplugins/plugin[" + std::to_string(i) + "]/pluginpath"));
        return paths;
    }

    TempDir program;
    ScopedWorkingDir cwd{program.path()};
    LogTap rootLog{""};
};

TEST_F(PluginLoginTest, TheLoginPassDecidesForEveryEntryOfBothFolders)
{
    struct Row {
        bool inProfile;
        const char* name;
        Content content;
        std::vector<std::string> lines;  // "@" stands for the entry's path, "*" ends a prefix
        Outcome outcome;
        const char* key;  // "@" stands for the entry's path
    };
    const std::string processing = "------------- Patcher: Processing Plugin : @";
    const std::string completed = "------------- Patcher: Completed Processing Plugin : @";
    const std::vector<Row> rows = {
        {false, "notes.txt", File, {completed}, Stopped, ""},
        {false,
         "half",
         PartlyInstalled,
         {processing, "Patcher: Plugin @ is partly installed, deleting", completed},
         Gone,
         ""},
        {false,
         "bare",
         Empty,
         {processing, "Plugin @ is missing a manifest or has bad manifest data. Ignoring",
          completed},
         Stopped,
         ""},
        {false,
         "forged",
         Forged,
         {processing, "Plugin @ is missing a manifest or has bad manifest data. Ignoring",
          completed},
         Stopped,
         ""},
        {false,
         "foreign",
         Foreign,
         {processing, "Plugin Manifest @ doesn't meet system requirements. Ignoring", completed},
         Stopped,
         ""},
        {false,
         "garbled",
         Garbled,
         {processing,
          "Orvane::System::UserManager::loadPlugins - Caught unhandled Poco exception [*",
          completed},
         Stopped,
         ""},
        {false,
         "resting",
         Suspended,
         {processing, "Plugin @ is suspended. Ignoring!", completed},
         Marked,
         ""},
        {false, "pages", Web, {processing, "Loading as ScriptPlugin @/", completed}, Started, "@/"},
        {false, "alpha", Native, {processing, completed}, Started, "@/alpha.so"},
        {false,
         "broken",
         Broken,
         {processing, "Failed to load plugin..Suspending: @/broken.so", completed},
         Marked,
         ""},
        {false,
         "stiff",
         FailsInit,
         {processing, "Failed to init plugin..Suspending: @/stiff.so", completed},
         Marked,
         ""},
        {false,
         "stuck",
         FailsStart,
         {processing, "Failed to start plugin..Suspending: @/stuck.so", completed},
         Marked,
         ""},
        {true, "beta", Native, {processing, completed}, Started, "@/beta.so"},
        {true,
         "shy",
         Suspended,
         {processing, "Plugin @ is suspended. Ignoring!", completed},
         Marked,
         ""},
    };
    for (const Row& row : rows)
        lay(row.inProfile ? profilePlugins() : programPlugins(), row.name, row.content);

    login();

    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::vector<std::string> startedKeys;
    for (const Row& row : rows) {
        const std::string path = (row.inProfile ? profilePlugins() : programPlugins()) + row.name;
        auto fill = [&path](std::string text) {
            const std::string::size_type at = text.find('@');
            if (at != std::string::npos) text.replace(at, 1, path);
            return text;
        };
        SCOPED_TRACE(path);
        const std::vector<std::string> got = entryLines(path);
        ASSERT_EQ(row.lines.size(), got.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::string want = fill(row.lines[i]);
            if (!want.empty() && want.back() == '*')
                EXPECT_EQ(want.substr(0, want.size() - 1), got[i].substr(0, want.size() - 1));
            else
                EXPECT_EQ(want, got[i]);
        }
        const bool marked = Poco::File(path + "/.suspendplugin").exists();
        switch (row.outcome) {
        case Started:
            startedKeys.push_back(fill(row.key));
            EXPECT_TRUE(plugins->isPluginLoaded(startedKeys.back()));
            EXPECT_FALSE(marked);
            break;
        case Stopped:
            EXPECT_TRUE(Poco::File(path).exists());
            EXPECT_FALSE(marked);
            break;
        case Marked:
            EXPECT_TRUE(marked);
            break;
        case Gone:
            EXPECT_FALSE(Poco::File(path).exists());
            break;
        }
    }
    // Nothing else of the folders was registered: the failed ones were unloaded again.
    std::vector<std::string> registered;
    plugins->getApplicationPluginList(registered);
    std::sort(startedKeys.begin(), startedKeys.end());
    EXPECT_EQ(startedKeys, registered);
    // The native plug-ins' services run; those of the plug-in that failed to start do not.
    EXPECT_TRUE(Orvane::Dispatcher()->isRegistered("alpha"));
    EXPECT_TRUE(Orvane::Dispatcher()->isRegistered("beta"));
    EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("stuck"));
    // No plug-in update was found, so the system check keeps its pause.
    const std::vector<std::string> calls = factory.log.calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "Update.checkSystemUpdates(" + root.path() + ",0,0)"));

    // Another user of the web server sees the same launch list as the owner.
    const std::string list = ask("getpluginlaunchlist", "", 70, 30);
    EXPECT_EQ(startedKeys, launchPaths(list)) << list;
    EXPECT_EQ("The alpha", xmlText(list, "/launchableplugins/plugin[pluginpath='plugins/alpha/"
                                         "alpha.so']/displayname"));
    EXPECT_EQ(list, ask("getpluginlaunchlist"));

    // The log-out stops and unloads them, their services gone from the dispatcher first.
    EXPECT_EQ("1", resultOf(ask("logoutprofile")).result);
    registered.clear();
    plugins->getApplicationPluginList(registered);
    EXPECT_TRUE(registered.empty());
    EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("alpha"));
    EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("beta"));
    // The next login loads them again; what was suspended stays suspended.
    login();
    registered.clear();
    plugins->getApplicationPluginList(registered);
    EXPECT_EQ(startedKeys, registered);
}

TEST_F(PluginLoginTest, TheLoginReadsEachManifestOnceAndStillRefusesAForgedOne)
{
    lay(programPlugins(), "alpha", Native);
    lay(programPlugins(), "forged", Forged);
    PluginLoginOpenCount alpha(programPlugins() + "alpha/manifest.xml");
    PluginLoginOpenCount forged(programPlugins() + "forged/manifest.xml");

    // The update check is due (no marker yet): the pass, the update check and the load all
    // use the one reading.
    login();
    // The update check ran: it leaves its marker.
    EXPECT_TRUE(Poco::File(programPlugins() + "alpha/.lastchecked").exists());
    EXPECT_EQ(1, alpha.take());
    EXPECT_EQ(1, forged.take());
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    EXPECT_TRUE(plugins->isPluginLoaded(programPlugins() + "alpha/alpha.so"));
    EXPECT_FALSE(plugins->isPluginLoaded(programPlugins() + "forged/forged.so"));
    EXPECT_FALSE(plugins->isPluginLoaded(programPlugins() + "forged/"));
    EXPECT_EQ((std::vector<std::string>{
                  "------------- Patcher: Processing Plugin : plugins/forged",
                  "Plugin plugins/forged is missing a manifest or has bad manifest data. Ignoring",
                  "------------- Patcher: Completed Processing Plugin : plugins/forged"}),
              entryLines("plugins/forged"));
}

TEST_F(PluginLoginTest, SystemPluginsOutliveTheLogOut)
{
    // A system plug-in of application type, loaded as start-up does: by its bare library
    // name from the program folder (the working folder).
    Poco::File(buildPath("ORVANE_LOGIN_PLUGIN")).copyTo(program.file("gamma.so"));
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::string error;
    ASSERT_TRUE(plugins->loadPlugin("gamma.so", "", {}, error)) << error;
    ASSERT_TRUE(plugins->initPlugin("gamma.so"));
    ASSERT_TRUE(plugins->startPlugin("gamma.so"));
    lay(programPlugins(), "alpha", Native);
    const std::string alpha = programPlugins() + "alpha/alpha.so";

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        login();
        EXPECT_EQ((std::vector<std::string>{"gamma.so", alpha}),
                  launchPaths(plugins->getPluginLaunchList()));
        EXPECT_TRUE(Orvane::Dispatcher()->isRegistered("alpha"));
        EXPECT_EQ("1", resultOf(ask("logoutprofile")).result);
        // Still loaded and started (listed for the launcher); the login's own plug-in is gone.
        EXPECT_EQ(std::vector<std::string>{"gamma.so"},
                  launchPaths(plugins->getPluginLaunchList()));
        EXPECT_FALSE(plugins->isPluginLoaded(alpha));
        EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("alpha"));
    }
    EXPECT_TRUE(plugins->stopPlugin("gamma.so"));
    EXPECT_TRUE(plugins->unloadPlugin("gamma.so"));
}

TEST_F(PluginLoginTest, SafeModeSuspendsWhatWouldLoadUntilResumed)
{
    lay(programPlugins(), "alpha", Native);
    lay(programPlugins(), "pages", Web);
    lay(programPlugins(), "bare", Empty);
    login("&safemode=1");
    EXPECT_TRUE(service->isSafeMode());
    for (const char* name : {"alpha", "pages"}) {
        const std::string path = programPlugins() + name;
        EXPECT_EQ(std::vector<std::string>(
                      {"------------- Patcher: Processing Plugin : " + path,
                       "SafeMode Login: Suspending Plugin " + path,
                       "------------- Patcher: Completed Processing Plugin : " + path}),
                  entryLines(path));
        EXPECT_TRUE(Poco::File(path + "/.suspendplugin").exists());
    }
    EXPECT_FALSE(Poco::File(programPlugins() + "bare/.suspendplugin").exists());
    std::vector<std::string> registered;
    Orvane::PluginManager()->getApplicationPluginList(registered);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(0, std::stoi(xmlText(ask("getpluginlaunchlist"), "count(//plugin)")));

    // A normal login afterwards finds them suspended.
    EXPECT_EQ("1", resultOf(ask("logoutprofile")).result);
    login();
    EXPECT_FALSE(service->isSafeMode());
    EXPECT_EQ(std::vector<std::string>(
                  {"------------- Patcher: Processing Plugin : plugins/alpha",
                   "Plugin plugins/alpha is suspended. Ignoring!",
                   "------------- Patcher: Completed Processing Plugin : plugins/alpha"}),
              entryLines("plugins/alpha"));
    registered.clear();
    Orvane::PluginManager()->getApplicationPluginList(registered);
    EXPECT_TRUE(registered.empty());
}

TEST_F(PluginLoginTest, WithoutPluginFoldersTheLoginGoesOnSilently)
{
    // A plug-in update found earlier lifts the pause of the system check.
    factory.updates->pluginUpdateAvailable = true;
    login();
    EXPECT_TRUE(passLines().empty());
    const std::vector<std::string> calls = factory.log.calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "Update.checkSystemUpdates(" + root.path() + ",0,1)"));
    EXPECT_EQ(0, std::stoi(xmlText(ask("getpluginlaunchlist"), "count(//plugin)")));
}

TEST_F(PluginLoginTest, LaunchListRefusals)
{
    struct Row {
        int source;
        int role;
        bool loggedIn;
        const char* type;
        const char* message;
    };
    const Row rows[] = {
        {60, 100, true, "AuthenticationFailed", "Bad Source"},
        {70, 0, true, "AuthenticationFailed", "Bad Role"},
        {70, 29, true, "AuthenticationFailed", "Bad Role"},
        {70, 30, false, "Profile Unavailable", "No Profile Available for Operation"},
        {70, 100, false, "Profile Unavailable", "No Profile Available for Operation"},
    };
    login();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.source) + "/" + std::to_string(row.role));
        if (profiles->isProfileLoggedIn() != row.loggedIn) {
            if (row.loggedIn)
                login();
            else
                EXPECT_EQ("1", resultOf(ask("logoutprofile")).result);
        }
        LogTap log("");
        const Result r = resultOf(ask("getpluginlaunchlist", "", row.source, row.role));
        EXPECT_EQ(row.type, r.type);
        EXPECT_EQ("0", r.result);
        EXPECT_EQ(row.message, r.message);
        std::vector<std::string> errors;
        for (const CapturedLog::Line& line : log.lines())
            if (line.priority == Poco::Message::PRIO_ERROR) errors.push_back(line.text);
        EXPECT_EQ(row.source < 70 ? std::vector<std::string>(
                                        {"Authentication Error: "
                                         "Orvane::System::UserManager::OnGetPluginLaunchList"})
                                  : std::vector<std::string>(),
                  errors);
    }
}

}  // namespace

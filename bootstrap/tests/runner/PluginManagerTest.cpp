/*
 * Drives a plug-in manager over folders built in a temporary directory, holding copies of built
 * test libraries or manifests alone. The helpers lay out a folder and return the key it is loaded
 * under, and that key then goes through load, init, start, stop and unload. Order is checked
 * through LogSequence, which merges several loggers into one list, so it has to exist before the
 * calls whose lines a test wants. The threading tests hook the test plug-ins' log lines to run
 * code in the middle of a service's shutdown or init, and so check which manager calls wait for
 * one another.
 */
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"

#include "RunnerTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/ScopedWorkingDir.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Orvane::Test;
using Orvane::Plugin::PluginManager;

namespace {

/// A plug-in folder `dir`/`folder` holding a copy of a test plug-in named after the folder's
/// last component (".../sync/sync.so") and, when given, a manifest. Returns the library's
/// path (the manager's key).
std::string nativePlugin(const TempDir& dir, const std::string& folder, const std::string& library,
                         const std::string& manifest = std::string())
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "sync" is kept whole. "p/sync"
    // gives "sync", and the key ends in "p/sync/sync.so".
    const std::string name = folder.substr(folder.rfind('/') + 1);
    const std::string key = dir.file(folder) + "/" + name + ".so";
    // The copy comes first because it also makes the folder that the manifest is written into.
    copyTestPlugin(library, key);
    if (!manifest.empty()) writeFile(dir.file(folder) + "/manifest.xml", manifest);
    return key;
}

/// A web-only plug-in folder `dir`/`name` with a manifest. Returns the folder + "/".
std::string scriptPlugin(const TempDir& dir, const std::string& name, const std::string& extra = "")
{
    Poco::File(dir.file(name)).createDirectories();
    writeFile(dir.file(name + "/manifest.xml"), manifestXml(metaXml(name, extra)));
    // The closing slash is part of the key: a web-only plug-in is known by its folder, a native
    // one by its library file.
    return dir.file(name) + "/";
}

// Loads a native plug-in and returns the manager's answer. The error text starts as "stale" and
// must come back empty, so the manager has to clear it itself, also in the tests that expect the
// load to be refused.
bool load(PluginManager& manager, const std::string& key, const std::string& folder)
{
    std::string error = "stale";
    const bool loaded = manager.loadPlugin(key, folder, {}, error);
    EXPECT_EQ("", error);
    return loaded;
}

// The web-only counterpart of load: the folder serves both as the key and as the folder argument.
bool loadScript(PluginManager& manager, const std::string& key)
{
    std::string error = "stale";
    const bool loaded = manager.loadScriptPlugin(key, key, {}, error);
    EXPECT_EQ("", error);
    return loaded;
}

}  // namespace

TEST(PluginManagerTest, KeysAreExactAndUnknownKeysGetTheirAnswers)
{
    TempDir dir;
    const std::string key = nativePlugin(dir, "sync", "ordered");
    PluginManager manager;
    ASSERT_TRUE(load(manager, key, dir.file("sync")));
    // A second load under a key already taken is refused, but it leaves the error text empty and
    // the first entry in place, as the queries below show.
    EXPECT_FALSE(load(manager, key, dir.file("sync")));  // a repeated load
    EXPECT_TRUE(manager.isPluginLoaded(key));
    EXPECT_EQ("ordered", manager.getPluginName(key));
    EXPECT_EQ("1.2.3.4", manager.getPluginVersion(key));
    EXPECT_EQ("ApplicationPlugin", manager.getPluginType(key));
    EXPECT_EQ("Three services & <more>", manager.getPluginDescription(key));
    EXPECT_EQ("/app/ordered/", manager.getPluginURL(key));

    // Letter case makes another key: the same library again, under a second entry.
    std::string upper = key;
    // The key ends in "sync.so", seven characters, so the four starting at size - 7 are the
    // library's base name. Only the file name changes to "SYNC.so"; the folder keeps its lower
    // case.
    upper.replace(upper.size() - 7, 4, "SYNC");
    Poco::File(key).copyTo(upper);
    ASSERT_TRUE(load(manager, upper, dir.file("sync")));
    std::vector<std::string> list{"kept"};
    manager.getPluginList(list);
    // The list is appended to, so "kept" survives. The keys follow in byte order, where "S" sorts
    // before "s", although the upper-case key was loaded last.
    EXPECT_EQ((std::vector<std::string>{"kept", upper, key}), list);

    const std::string unknown = key + ".other";
    // Made after the loads, so that it holds only what the unknown key provokes. Eight lines are
    // expected below: the loaded check, the URL, the authentication and the service names answer
    // without a line of this form.
    LogSequence log({"PluginManager"});
    EXPECT_FALSE(manager.isPluginLoaded(unknown));
    EXPECT_EQ("", manager.getPluginName(unknown));
    EXPECT_EQ("", manager.getPluginDescription(unknown));
    EXPECT_EQ("", manager.getPluginVersion(unknown));
    EXPECT_EQ("", manager.getPluginType(unknown));
    EXPECT_EQ("", manager.getPluginURL(unknown));
    EXPECT_EQ("", manager.getPluginAuthentication(unknown));
    std::vector<std::string> names{"left"};
    manager.getServiceNames(unknown, names);
    EXPECT_EQ((std::vector<std::string>{"left"}), names);
    EXPECT_FALSE(manager.initPlugin(unknown));
    EXPECT_FALSE(manager.startPlugin(unknown));
    // Stopping an unknown plug-in counts as success, unlike init, start and unload, which answer
    // false.
    EXPECT_TRUE(manager.stopPlugin(unknown));
    EXPECT_FALSE(manager.unloadPlugin(unknown));
    EXPECT_EQ(
        (std::vector<std::string>{
            "PluginManager|PluginManager: Trying to get plugin name for unknown plugin " + unknown,
            "PluginManager|PluginManager: Plugin Description for unknown plugin",
            "PluginManager|PluginManager: Plugin Version for unknown plugin",
            "PluginManager|PluginManager: Plugin Type for unknown plugin",
            "PluginManager|PluginManager: Plugin Init for unknown plugin",
            "PluginManager|PluginManager: Plugin Start for unknown plugin",
            "PluginManager|PluginManager: Plugin Stop for unknown plugin",
            "PluginManager|PluginManager: Plugin Unload for Unknown plugin"}),
        log.matching({"PluginManager|PluginManager: "}));

    // For a known key the names replace what the list held, so "left" is gone. For the unknown key
    // above the list was not touched.
    manager.getServiceNames(key, names);
    EXPECT_EQ((std::vector<std::string>{"A::Y", "B::A", "B::Z"}), names);
    // The two entries are independent: unloading one must not take the other with it, although
    // both hold the same plug-in.
    EXPECT_TRUE(manager.unloadPlugin(upper));
    EXPECT_FALSE(manager.isPluginLoaded(upper));
    EXPECT_TRUE(manager.isPluginLoaded(key));
}

// Checks the folders the manager works out from a key: the one handed to init, and the one
// answered for a plug-in's name once it is started.
TEST(PluginManagerTest, FoldersComeFromTheKey)
{
    TempDir dir;
    const std::string native = nativePlugin(dir, "p/sync", "ordered");
    const std::string script = scriptPlugin(dir, "p/app");
    LogSequence log({"TestPlugin", "PluginManager"});
    PluginManager manager;
    ASSERT_TRUE(load(manager, native, dir.file("p/sync")));
    ASSERT_TRUE(loadScript(manager, script));

    ASSERT_TRUE(manager.initPlugin(native));
    // The folder was given to the load without a closing slash, yet init receives it with one: it
    // is the key up to and including its last slash.
    EXPECT_TRUE(log.has("TestPlugin|init A::Y [" + dir.file("p/sync/") + "]"));
    ASSERT_TRUE(manager.initPlugin(script));

    // Not started: skipped with a warning.
    EXPECT_EQ("", manager.getPluginPathForVFS("ordered"));
    EXPECT_TRUE(log.has(
        "PluginManager|PluginManager: Getting Plugin Path before Plugin is started for ordered"));
    ASSERT_TRUE(manager.startPlugin(native));
    ASSERT_TRUE(manager.startPlugin(script));
    EXPECT_EQ(dir.file("p/sync/"), manager.getPluginPathForVFS("ordered"));
    // A native plug-in answers with its own folder, a web-only one with the folder above it: the
    // key ends in "p/app/" and the answer in "p/". The name asked for is the manifest's, here
    // "p/app" with its slash.
    EXPECT_EQ(dir.file("p/"), manager.getPluginPathForVFS("p/app"));
    EXPECT_EQ("", manager.getPluginPathForVFS("Ordered"));
    EXPECT_TRUE(manager.isPluginNameLoaded("ordered"));
    EXPECT_FALSE(manager.isPluginNameLoaded("ORDERED"));

    ASSERT_TRUE(manager.stopPlugin(native));
    ASSERT_TRUE(manager.stopPlugin(script));
    EXPECT_TRUE(manager.unloadPlugin(native));
    // A web-only plug-in's loader never reports an unload; it is forgotten all the same.
    EXPECT_TRUE(manager.unloadPlugin(script));
    EXPECT_TRUE(log.has("PluginManager|PluginManager: Plugin Unload Failed"));
    EXPECT_FALSE(manager.isPluginLoaded(script));
}

TEST(PluginManagerTest, ABareLibraryNameIsFoundInTheWorkingFolder)
{
    TempDir dir;
    copyTestPlugin("ordered", dir.file("core.so"));
    writeFile(dir.file("manifest.xml"),
              manifestXml(metaXml("system"), actionXml("pre", "load", "log", "system pre load")));
    // Must be in force before the load, since "core.so" names no folder. Being declared before the
    // manager, it is also destroyed after it.
    ScopedWorkingDir cwd(dir.path());
    LogSequence log({"TestPlugin", ""});
    PluginManager manager;
    ASSERT_TRUE(load(manager, "core.so", ""));
    // The empty logger name is the root logger, so its lines start directly with the bar. This
    // line shows that the manifest beside the library was found without a folder in the key.
    EXPECT_TRUE(log.has("|LOG: system pre load"));
    ASSERT_TRUE(manager.initPlugin("core.so"));
    // A key without a slash has no folder part, so init gets an empty path and not the working
    // folder's full name.
    EXPECT_TRUE(log.has("TestPlugin|init A::Y []"));
}

// Loads in the order b, c, a and expects a before b, so the order comes from the keys. The "bare"
// plug-in is left out, and none of the plug-ins needs to be started to be listed.
TEST(PluginManagerTest, ApplicationListsAppendInKeyOrder)
{
    TempDir dir;
    const std::string native = nativePlugin(dir, "b", "ordered");
    const std::string bare = nativePlugin(dir, "c", "bare");
    const std::string script = scriptPlugin(dir, "a");
    PluginManager manager;
    ASSERT_TRUE(load(manager, native, dir.file("b")));
    ASSERT_TRUE(load(manager, bare, dir.file("c")));
    ASSERT_TRUE(loadScript(manager, script));
    std::vector<std::string> list;
    manager.getApplicationPluginList(list);
    // The second call on the same list shows that it is not cleared first: the two keys appear
    // twice.
    manager.getApplicationPluginList(list);
    EXPECT_EQ((std::vector<std::string>{script, native, script, native}), list);
}

TEST(PluginManagerTest, LaunchListNamesTheStartedApplicationPlugins)
{
    TempDir dir;
    PluginManager manager;
    EXPECT_EQ("<launchableplugins><meta><OS>ORVANE_LINUX</OS><showplugadmin>0</showplugadmin>"
              "</meta></launchableplugins>",
              manager.getPluginLaunchList());

    // The manifest calls the plug-in "sync" while its library answers "ordered", so the checks
    // below can tell which source each element is taken from. The escaped characters must survive
    // being read and written out again.
    const std::string native = nativePlugin(
        dir, "sync", "ordered",
        manifestXml(metaXml("sync", "<DisplayName>Sync &amp; Share</DisplayName>"
                                    "<Description>Keeps &lt;folders&gt; alike</Description>")));
    const std::string admin = scriptPlugin(dir, "plugadmin");
    const std::string stopped = scriptPlugin(dir, "stopped");
    const std::string bare = nativePlugin(dir, "bare", "bare");
    ASSERT_TRUE(load(manager, native, dir.file("sync")));
    ASSERT_TRUE(loadScript(manager, admin));
    ASSERT_TRUE(loadScript(manager, stopped));
    ASSERT_TRUE(load(manager, bare, dir.file("bare")));
    // "stopped" is loaded but not started, and "bare" is started but is no application plug-in.
    // Neither may be listed, which leaves two of the four.
    for (const std::string& key : {native, admin, bare}) ASSERT_TRUE(manager.startPlugin(key));

    const std::string xml = manager.getPluginLaunchList();
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    EXPECT_EQ(std::string::npos, xml.find_first_of("\n\t")) << xml;
    EXPECT_EQ("ORVANE_LINUX", xmlText(xml, "/launchableplugins/meta/OS"));
    // The flag was 0 for the empty manager above and turns to 1 now that the plug-in named
    // "plugadmin" is running.
    EXPECT_EQ("1", xmlText(xml, "/launchableplugins/meta/showplugadmin"));
    EXPECT_EQ("2", xmlText(xml, "count(/launchableplugins/plugin)"));
    const std::string first = "/launchableplugins/plugin[1]/";
    EXPECT_EQ("plugadmin", xmlText(xml, first + "name"));
    // This manifest has no DisplayName, so the name is shown with its first letter in upper case.
    EXPECT_EQ("Plugadmin", xmlText(xml, first + "displayname"));
    EXPECT_EQ(admin, xmlText(xml, first + "pluginpath"));
    const std::string second = "/launchableplugins/plugin[2]/";
    EXPECT_EQ("ordered", xmlText(xml, second + "name"));
    EXPECT_EQ("Sync & Share", xmlText(xml, second + "displayname"));
    EXPECT_EQ("/app/ordered/", xmlText(xml, second + "url"));
    EXPECT_EQ(native, xmlText(xml, second + "pluginpath"));
    // The base path is the folder exactly as it was given to the load, without the closing slash
    // that init would see.
    EXPECT_EQ(dir.file("sync"), xmlText(xml, second + "pluginbasepath"));
    EXPECT_EQ("Keeps <folders> alike", xmlText(xml, second + "plugindescription"));
    const char* const children[] = {"name",       "displayname",    "url",
                                    "pluginpath", "pluginbasepath", "plugindescription"};
    // The count is checked first, so that the loop, which looks only at six positions, cannot miss
    // an extra child. XPath positions start at 1, so i = 0 compares "name" with the first child.
    EXPECT_EQ("6", xmlText(xml, "count(" + second + "*)"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(children[i],
                  xmlText(xml, "name(" + second + "*[" + std::to_string(i + 1) + "])"));

    // A changed manifest is read again.
    writeFile(dir.file("sync/manifest.xml"),
              manifestXml(metaXml("sync", "<DisplayName>Renamed</DisplayName>")));
    EXPECT_EQ("Renamed", xmlText(manager.getPluginLaunchList(), second + "displayname"));

    // Without a manifest: the loader's name, no description.
    Poco::File(dir.file("sync/manifest.xml")).remove();
    const std::string bareXml = manager.getPluginLaunchList();
    EXPECT_EQ("ordered", xmlText(bareXml, second + "displayname"));
    EXPECT_EQ("", xmlText(bareXml, second + "plugindescription"));
}

TEST(PluginManagerTest, ActionsRunAroundLoadAndUnload)
{
    TempDir dir;
    // The actions stand in a mixed order, so the expected sequence can only come from the moment
    // each belongs to. "Load" with a capital letter must not match "load", and no install takes
    // place, so both "never" lines stay out.
    const std::string actions = actionXml("post", "unload", "log", "post unload") +
                                actionXml("pre", "load", "log", "pre load") +
                                actionXml("pre", "Load", "log", "never") +
                                actionXml("post", "load", "log", "post load") +
                                actionXml("pre", "unload", "log", "pre unload") +
                                actionXml("post", "install", "log", "never");
    const std::string key = nativePlugin(dir, "p", "ordered", manifestXml(metaXml("p"), actions));
    LogSequence log({"TestPlugin", ""});
    PluginManager manager;
    ASSERT_TRUE(load(manager, key, dir.file("p")));
    ASSERT_TRUE(manager.unloadPlugin(key));
    // The pre actions run before the library is initialized or uninitialized and the post actions
    // after it. Both loggers have to be captured in one sequence for this to be visible.
    EXPECT_EQ((std::vector<std::string>{"|LOG: pre load", "TestPlugin|initialize library",
                                        "|LOG: post load", "|LOG: pre unload",
                                        "TestPlugin|uninitialize library", "|LOG: post unload"}),
              log.matching({"|LOG: ", "TestPlugin|initialize", "TestPlugin|uninitialize"}));
}

// The root element is never closed, so the manifest cannot be parsed. Load and unload must still
// succeed, with one skip line for each of the four moments at which actions would have run.
TEST(PluginManagerTest, ABadManifestSkipsTheActionsButNotTheLoad)
{
    TempDir dir;
    const std::string key = nativePlugin(dir, "p", "ordered", "<OrvaneManifest>broken");
    LogSequence log({"PluginManager"});
    PluginManager manager;
    ASSERT_TRUE(load(manager, key, dir.file("p")));
    ASSERT_TRUE(manager.unloadPlugin(key));
    const std::string path = " Bad Manifest in Path : " + dir.file("p/");
    EXPECT_EQ((std::vector<std::string>{
                  "PluginManager|------------- ProcessActions: Skipping [pre load]" + path,
                  "PluginManager|------------- ProcessActions: Skipping [post load]" + path,
                  "PluginManager|------------- ProcessActions: Skipping [pre unload]" + path,
                  "PluginManager|------------- ProcessActions: Skipping [post unload]" + path}),
              log.matching({"PluginManager|-------------"}));
}

TEST(PluginManagerTest, AHandedInManifestIsUsedAsReadEvenWhenTheFileChangedSince)
{
    TempDir dir;
    const std::string key = nativePlugin(
        dir, "p", "ordered",
        manifestXml(metaXml("p"), actionXml("pre", "load", "log", "checked pre") +
                                      actionXml("post", "load", "log", "checked post")));
    Orvane::Plugin::Manifest checked;
    // The manifest is read into memory here, while the file still holds the "checked" actions; the
    // file is overwritten only afterwards.
    ASSERT_TRUE(checked.loadData(dir.file("p/manifest.xml"), false));
    // Replaced on disk after the caller's check: the load must not pick this one up.
    writeFile(dir.file("p/manifest.xml"),
              manifestXml(metaXml("p"), actionXml("pre", "load", "log", "swapped pre") +
                                            actionXml("post", "load", "log", "swapped post")));
    LogSequence log({""});
    PluginManager manager;
    std::string error = "stale";
    ASSERT_TRUE(manager.loadCheckedPlugin(key, dir.file("p"), checked, error));
    EXPECT_EQ("", error);
    EXPECT_EQ((std::vector<std::string>{"|LOG: checked pre", "|LOG: checked post"}),
              log.matching({"|LOG: "}));

    const std::string script = scriptPlugin(dir, "web");
    writeFile(dir.file("web/manifest.xml"),
              manifestXml(metaXml("web"), actionXml("pre", "load", "log", "swapped web")));
    Orvane::Plugin::Manifest plain;
    // The manifest handed in is a fresh object with no actions, while the file on disk has one.
    // The log must stay as it was, which shows that the web-only load does not fall back to the
    // file either.
    ASSERT_TRUE(manager.loadCheckedScriptPlugin(script, script, plain, error));
    EXPECT_EQ((std::vector<std::string>{"|LOG: checked pre", "|LOG: checked post"}),
              log.matching({"|LOG: "}));
    ASSERT_TRUE(manager.unloadPlugin(key));
}

// The folder has a manifest but no library. The pre action runs because it comes before the
// library is opened; the post action must not run, and the key must stay unknown.
TEST(PluginManagerTest, AFailedLoadRegistersNothingAfterItsPreLoadActions)
{
    TempDir dir;
    Poco::File(dir.file("p")).createDirectories();
    writeFile(dir.file("p/manifest.xml"),
              manifestXml(metaXml("p"), actionXml("pre", "load", "log", "pre") +
                                            actionXml("post", "load", "log", "post")));
    LogSequence log({""});
    PluginManager manager;
    EXPECT_FALSE(load(manager, dir.file("p/p.so"), dir.file("p")));
    EXPECT_FALSE(manager.isPluginLoaded(dir.file("p/p.so")));
    EXPECT_EQ((std::vector<std::string>{"|LOG: pre"}), log.matching({"|LOG: "}));
}

TEST(PluginManagerTest, AServiceStoppingWaitsForAQueryOnAnotherThread)
{
    // As a plug-in whose shutdown waits for a request in flight, which a web-server thread
    // serves and which asks the manager about the plug-ins.
    TempDir dir;
    const std::string key = nativePlugin(dir, "p", "ordered");
    PluginManager manager;
    ASSERT_TRUE(load(manager, key, dir.file("p")));
    ASSERT_TRUE(manager.startPlugin(key));

    std::vector<std::string> seen;
    bool answered = false;
    // The hook runs while the service is writing its shutdown line, so stopPlugin has not returned
    // yet. The query goes to another thread because a lock held by the stopping thread would keep
    // that thread out, which is what this test must notice.
    CapturedLog hook("TestPlugin", [&](const Poco::Message& m) {
        if (answered || m.getText() != "shutdown A::Y") return;
        std::future<std::vector<std::string>> query = std::async(std::launch::async, [&] {
            std::vector<std::string> names, keys;
            manager.getApplicationPluginList(keys);
            for (const std::string& each : keys) manager.getServiceNames(each, names);
            return names;
        });
        // Bounded only so that a manager that holds the query back fails instead of hanging.
        answered = query.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (answered) seen = query.get();
    });
    EXPECT_TRUE(manager.stopPlugin(key));
    EXPECT_TRUE(answered);
    // The plug-in is still listed with all its services while it is being stopped, including the
    // one whose shutdown is under way.
    EXPECT_EQ((std::vector<std::string>{"A::Y", "B::A", "B::Z"}), seen);
    EXPECT_TRUE(manager.unloadPlugin(key));
}

TEST(PluginManagerTest, OperationsRunOneAtATimeWhileQueriesAreAnswered)
{
    TempDir dir;
    const std::string key = nativePlugin(dir, "p", "ordered");
    PluginManager manager;
    ASSERT_TRUE(load(manager, key, dir.file("p")));

    // The first service's init holds its operation until the test lets it go.
    std::promise<void> entered, release;
    // The future is taken once, before any thread starts, and the hook then waits on the shared
    // copy.
    std::shared_future<void> released = release.get_future().share();
    // Lets the hook act just once: entered.set_value() would throw if called a second time. It is
    // atomic because the hook can be reached from the init thread and from the one that starts the
    // plug-in.
    std::atomic<bool> blocking{true};
    CapturedLog hook("TestPlugin", [&](const Poco::Message& m) {
        if (blocking && m.getText() == "init A::Y [" + dir.file("p/") + "]") {
            blocking = false;
            entered.set_value();
            released.wait();
        }
    });
    std::thread initThread([&] { EXPECT_TRUE(manager.initPlugin(key)); });
    // From here on the init is known to be in progress, so the queries below really do meet a
    // running operation.
    entered.get_future().wait();

    EXPECT_EQ("ordered", manager.getPluginName(key));
    EXPECT_TRUE(manager.isPluginLoaded(key));
    std::future<bool> start =
        std::async(std::launch::async, [&] { return manager.startPlugin(key); });
    // The start must still be waiting for the held init. A slow machine can only make it later, so
    // the short wait does not cause false failures.
    EXPECT_EQ(std::future_status::timeout, start.wait_for(std::chrono::milliseconds(100)));
    // Has to come before get and join, since both the start and the init thread finish only once
    // the hook is let go.
    release.set_value();
    EXPECT_TRUE(start.get());
    initThread.join();
    EXPECT_TRUE(manager.stopPlugin(key));
    EXPECT_TRUE(manager.unloadPlugin(key));
}

TEST(PluginManagerTest, ClosingEndsApplicationPluginsFirstAndLoadsNothingAfter)
{
    TempDir dir;
    // A system plug-in whose key sorts first, and an application plug-in whose start failed
    // at its second service: the first one started is still running.
    const std::string core = nativePlugin(dir, "a", "testcore");
    const std::string application = nativePlugin(dir, "b", "ordered");
    ScopedEnv env;
    // Makes the startup of B::A fail. A::Y, started before it, is left running, so close has
    // something to shut down in a plug-in whose start was refused.
    env.set("ORVANE_TEST_PLUGIN_SCRIPT", "startup:B::A=false");
    PluginManager manager;
    ASSERT_TRUE(load(manager, core, dir.file("a")));
    ASSERT_TRUE(load(manager, application, dir.file("b")));
    ASSERT_TRUE(manager.startPlugin(core));
    ASSERT_FALSE(manager.startPlugin(application));

    LogSequence log({"TestPlugin"});
    manager.close();
    // The application plug-in goes first although its key, under "b", sorts after the core's under
    // "a", and its library is closed before the core is touched. Only A::Y gets a shutdown, being
    // the only one of its services that was running.
    EXPECT_EQ((std::vector<std::string>{
                  "TestPlugin|shutdown A::Y", "TestPlugin|uninitialize library",
                  "TestPlugin|shutdown Core::Probe", "TestPlugin|destroy Core::Probe"}),
              log.matching(
                  {"TestPlugin|shutdown", "TestPlugin|uninitialize", "TestPlugin|destroy Core::"}));
    EXPECT_FALSE(manager.isPluginLoaded(core));
    EXPECT_FALSE(manager.isPluginLoaded(application));
    // After close the manager takes no more plug-ins, even under a key it held before.
    EXPECT_FALSE(load(manager, application, dir.file("b")));
    EXPECT_FALSE(manager.isPluginLoaded(application));
}

TEST(PluginManagerTest, AccessorHandsOutOneManager)
{
    // The qualified name is the accessor function; the unqualified one is the class named by the
    // using declaration above. The test does not delete the pointer it gets.
    PluginManager* first = Orvane::PluginManager();
    ASSERT_NE(nullptr, first);
    std::future<PluginManager*> other =
        std::async(std::launch::async, [] { return Orvane::PluginManager(); });
    EXPECT_EQ(first, other.get());
}

/*
 * Takes PluginLoader through load, init, start, stop and unload with small plug-in libraries built
 * for the tests. The plug-ins write a line to the "TestPlugin" logger for each call they get, so a
 * test can compare the order of calls with a list. An environment variable tells a plug-in which
 * service should fail at which step and how. Most tests work on the library "ordered" with its
 * services A::Y, B::A and B::Z, where B::A is the one made to fail, so that one service lies
 * before the failure and one after it. The last test adds the real dispatcher and its queue.
 */
#include "runner/PluginLoader.h"

#include "RunnerTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "support/DispatchTestSupport.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Orvane::Test;
using Orvane::Plugin::PluginLoader;
namespace Data = Orvane::Data;
namespace System = Orvane::System;

namespace {

// The variable holds "step:class=effect". "startup:B::A=false" makes that startup return false,
// while "poco", "std", "orvane" and "int" make the step throw that kind of exception.
const char* const SCRIPT = "ORVANE_TEST_PLUGIN_SCRIPT";

/// The lines of the test plug-ins and of the root logger, in one order.
LogSequence* pluginLog() { return new LogSequence({"TestPlugin", ""}); }

/// The lines of `log` that begin with "TestPlugin|".
std::vector<std::string> pluginCalls(const LogSequence& log)
{
    std::vector<std::string> calls;
    // "TestPlugin|" is 11 characters long, so "TestPlugin|init A::Y []" becomes "init A::Y []".
    // Lines of the root logger start with "|" and are left out.
    for (const std::string& line : log.matching({"TestPlugin|"})) calls.push_back(line.substr(11));
    return calls;
}

}  // namespace

TEST(PluginLoaderTest, CreatesDrivesAndDestroysServicesInClassNameOrder)
{
    // Created before the load, so that the library's initialisation and the constructors are
    // recorded too. Tests that look only at later steps create it after load().
    std::unique_ptr<LogSequence> log(pluginLog());
    const std::string path = testPlugin("ordered");
    PluginLoader loader;
    ASSERT_TRUE(loader.load(path, "/some/folder", {}));
    EXPECT_TRUE(loader.isLoaded());
    EXPECT_FALSE(loader.isStarted());
    EXPECT_EQ((std::vector<std::string>{"A::Y", "B::A", "B::Z"}), loader.getServiceNames());
    EXPECT_EQ("ordered", loader.getName());
    EXPECT_EQ("Three services & <more>", loader.getDescription());
    EXPECT_EQ("1.2.3.4", loader.getVersion());
    EXPECT_EQ("ApplicationPlugin", loader.getPluginType());
    EXPECT_EQ("/app/ordered/", loader.getPluginURL());
    EXPECT_EQ("/some/folder", loader.getBasePath());
    EXPECT_EQ("", loader.getAuthentication());
    EXPECT_TRUE(log->has("|Loading : A::Y::" + path));

    ASSERT_TRUE(loader.init("/init/folder/"));
    // init() alone does not count as started; the flag changes with start() and stop().
    EXPECT_FALSE(loader.isStarted());
    ASSERT_TRUE(loader.start());
    EXPECT_TRUE(loader.isStarted());
    ASSERT_TRUE(loader.stop());
    EXPECT_FALSE(loader.isStarted());
    ASSERT_TRUE(loader.unload());
    EXPECT_FALSE(loader.isLoaded());
    // The names stay after unload.
    EXPECT_EQ(3u, loader.getServiceNames().size());

    // Created in byte order of the class names, not in the order registered; stopped in the
    // order started; destroyed with the library after its uninitialisation.
    EXPECT_EQ((std::vector<std::string>{
                  "initialize library", "construct A::Y", "construct B::A", "construct B::Z",
                  "init A::Y [/init/folder/]", "init B::A [/init/folder/]",
                  "init B::Z [/init/folder/]", "startup A::Y", "startup B::A", "startup B::Z",
                  "shutdown A::Y", "shutdown B::A", "shutdown B::Z", "uninitialize library",
                  "destroy A::Y", "destroy B::A", "destroy B::Z"}),
              pluginCalls(*log));
}

TEST(PluginLoaderTest, LibraryWithoutTextsLoadsWithEmptyTexts)
{
    PluginLoader loader;
    ASSERT_TRUE(loader.load(testPlugin("bare"), "", {}));
    EXPECT_EQ((std::vector<std::string>{"Bare::Only"}), loader.getServiceNames());
    for (const std::string& text : {loader.getName(), loader.getDescription(), loader.getVersion(),
                                    loader.getPluginType(), loader.getPluginURL()})
        EXPECT_EQ("", text);
    // start() does not ask for an earlier init().
    EXPECT_TRUE(loader.start());
    EXPECT_TRUE(loader.stop());
    EXPECT_TRUE(loader.unload());
}

TEST(PluginLoaderTest, LibrariesThatAreNoPluginsFailTheLoad)
{
    TempDir dir;
    writeFile(dir.file("junk.so"), "not a library");
    // The first two libraries can be opened but are refused for their manifest, while the other
    // two cannot be opened at all. For those the expected text stops after the path, since the
    // reason that follows is not fixed here.
    const struct {
        std::string path;
        std::string logged;
    } cases[] = {
        {testPlugin("nomanifest"),
         "|Library Load Exception: No manifest in " + testPlugin("nomanifest")},
        {testPlugin("mismatch"),
         "|Library Load Exception: Manifest class mismatch in " + testPlugin("mismatch")},
        {dir.file("missing.so"), "|Library Load Exception: " + dir.file("missing.so") + ": "},
        {dir.file("junk.so"), "|Library Load Exception: " + dir.file("junk.so") + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogSequence log({""});
        PluginLoader loader;
        EXPECT_FALSE(loader.load(c.path, "", {}));
        EXPECT_FALSE(loader.isLoaded());
        EXPECT_TRUE(log.has(c.logged));
        // A failed load leaves nothing behind to unload, so this returns false.
        EXPECT_FALSE(loader.unload());
    }
}

TEST(PluginLoaderTest, DependencyLibrariesAreLoadedFirstFromThePluginFolder)
{
    TempDir dir;
    // Both libraries lie in the folder passed as base path. A dependency is named without folder
    // or ending: "testdep" is looked up there as testdep.so.
    copyTestPlugin("needsdep", dir.file("needsdep.so"));
    copyTestPlugin("testdep", dir.file("testdep.so"));
    {
        LogSequence log({""});
        PluginLoader loader;
        ASSERT_TRUE(loader.load(dir.file("needsdep.so"), dir.path(), {"testdep"}));
        // The dependency adds no services of its own to the list.
        EXPECT_EQ((std::vector<std::string>{"Dep::Service"}), loader.getServiceNames());
        EXPECT_TRUE(log.has("|Loading SharedLibrary Dependency: " + dir.file("testdep.so")));
        // This unload also matters for the block below: a dependency still open in the process
        // could let the plug-in load without naming it.
        ASSERT_TRUE(loader.unload());
        EXPECT_TRUE(log.has("|UnLoading SharedLibrary Dependency"));
    }
    {
        // Without the dependency loaded before it, the plug-in cannot be opened.
        PluginLoader loader;
        EXPECT_FALSE(loader.load(dir.file("needsdep.so"), dir.path(), {}));
    }
}

TEST(PluginLoaderTest, MissingDependencyFailsBeforeThePluginIsOpened)
{
    TempDir dir;
    std::unique_ptr<LogSequence> log(pluginLog());
    PluginLoader loader;
    EXPECT_FALSE(loader.load(testPlugin("ordered"), dir.path(), {"absent"}));
    EXPECT_TRUE(log->has("|Library Load Exception: " + dir.file("absent.so") + ": "));
    // Not even "initialize library" was written, so the plug-in was never entered. The call to
    // front() is evaluated only when the check fails, that is, when there is a first element.
    EXPECT_TRUE(pluginCalls(*log).empty()) << pluginCalls(*log).front();
}

TEST(PluginLoaderTest, FailedStartKeepsEarlierServicesRunningAndStopCallsNothing)
{
    ScopedEnv env;
    // Set before the library is loaded. ScopedEnv belongs to this test, so the script does not
    // reach the next one.
    env.set(SCRIPT, "startup:B::A=false");
    PluginLoader loader;
    ASSERT_TRUE(loader.load(testPlugin("ordered"), "", {}));
    std::unique_ptr<LogSequence> log(pluginLog());
    // A::Y starts, B::A returns false, and B::Z is no longer asked.
    EXPECT_FALSE(loader.start());
    EXPECT_FALSE(loader.isStarted());
    // After a failed start the loader does not count as started, so stop() succeeds without a
    // shutdown call. A::Y runs on until the unload.
    EXPECT_TRUE(loader.stop());
    EXPECT_EQ((std::vector<std::string>{"startup A::Y", "startup B::A"}), pluginCalls(*log));
}

TEST(PluginLoaderTest, UnloadAfterAFailedStartShutsDownTheServicesThatStarted)
{
    ScopedEnv env;
    env.set(SCRIPT, "startup:B::A=false");
    PluginLoader loader;
    ASSERT_TRUE(loader.load(testPlugin("ordered"), "", {}));
    std::unique_ptr<LogSequence> log(pluginLog());
    EXPECT_FALSE(loader.start());
    EXPECT_TRUE(loader.stop());
    // Unload makes up for the shutdown of A::Y alone: B::A failed its startup and B::Z was never
    // reached. All three objects are still destroyed.
    EXPECT_TRUE(loader.unload());
    // A::Y stayed registered with the dispatcher; its library must not go before it does.
    EXPECT_EQ((std::vector<std::string>{"startup A::Y", "startup B::A", "shutdown A::Y",
                                        "uninitialize library", "destroy A::Y", "destroy B::A",
                                        "destroy B::Z"}),
              pluginCalls(*log));
}

TEST(PluginLoaderTest, ExceptionsOfServicesAreLoggedAndCountAsFailures)
{
    // The exceptions must not leave the loader; each one becomes a log line and the result false.
    // Poco::Exception derives from std::exception, yet it has to be reported as Poco's, with its
    // name and text. N4Poco11IOExceptionE is the type name of Poco::IOException as GCC and Clang
    // give it, so the expected text depends on the compiler. An int has no message and ends up as
    // the unknown case.
    const struct {
        const char* script;
        const char* logged;
    } cases[] = {
        {"init:B::A=poco",
         "|PluginLoader init Caught UnHandled Poco::Exception : I/O error: N4Poco11IOExceptionE "
         ": poco init for B::A"},
        {"init:B::A=std", "|PluginLoader init Caught UnHandled std::exception : std init for B::A"},
        {"init:B::A=orvane",
         "|PluginLoader init Caught UnHandled std::exception : orvane init for B::A"},
        {"init:B::A=int", "|PluginLoader init Caught UnHandled Unknown Exception  for B::A"},
        {"startup:B::A=std",
         "|PluginLoader startup Caught UnHandled std::exception : std startup for B::A"},
        {"startup:B::A=int", "|PluginLoader startup Caught UnHandled Unknown Exception  for B::A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ScopedEnv env;
        env.set(SCRIPT, c.script);
        PluginLoader loader;
        ASSERT_TRUE(loader.load(testPlugin("ordered"), "", {}));
        std::unique_ptr<LogSequence> log(pluginLog());
        // rfind with position 0 tests whether the script begins with "init". Only the step named
        // in the script is run, so the startup cases go without init().
        EXPECT_FALSE(std::string(c.script).rfind("init", 0) == 0 ? loader.init("")
                                                                 : loader.start());
        EXPECT_FALSE(loader.isStarted());
        EXPECT_TRUE(log->has(c.logged));
        // The service after the failing one is not called.
        for (const std::string& call : pluginCalls(*log))
            EXPECT_EQ(std::string::npos, call.find("B::Z")) << call;
    }
}

TEST(PluginLoaderTest, StopGoesOnPastAServiceThatThrows)
{
    for (const char* kind : {"poco", "std", "int"}) {
        SCOPED_TRACE(kind);
        ScopedEnv env;
        env.set(SCRIPT, std::string("shutdown:B::A=") + kind);
        PluginLoader loader;
        ASSERT_TRUE(loader.load(testPlugin("ordered"), "", {}));
        ASSERT_TRUE(loader.start());
        std::unique_ptr<LogSequence> log(pluginLog());
        // Unlike init and start, stop does not break off at a failure: B::Z is still shut down and
        // the result stays true.
        EXPECT_TRUE(loader.stop());
        EXPECT_FALSE(loader.isStarted());
        EXPECT_EQ((std::vector<std::string>{"shutdown A::Y", "shutdown B::A", "shutdown B::Z"}),
                  pluginCalls(*log));
        // Only the common start of the message is checked, as the rest depends on the kind of
        // exception.
        EXPECT_TRUE(log->has("|PluginLoader stop Caught UnHandled "));
    }
}

TEST(PluginLoaderTest, StopBeforeStartAndUnloadBeforeLoadChangeNothing)
{
    PluginLoader loader;
    EXPECT_FALSE(loader.unload());
    ASSERT_TRUE(loader.load(testPlugin("ordered"), "", {}));
    std::unique_ptr<LogSequence> log(pluginLog());
    // The loader was never started, so there is nothing to stop and no service is called, which
    // still counts as success.
    EXPECT_TRUE(loader.stop());
    EXPECT_TRUE(pluginCalls(*log).empty());
}

TEST(PluginLoaderTest, DestroyingAStartedLoaderStopsUnloadsAndClosesDependencies)
{
    TempDir dir;
    copyTestPlugin("ordered", dir.file("ordered.so"));
    copyTestPlugin("testdep", dir.file("testdep.so"));
    // Held by pointer so that the loader can be destroyed while the log is still listening.
    std::unique_ptr<PluginLoader> loader(new PluginLoader);
    // The plug-in does not need "testdep", as other tests load it without; it is named here so
    // that its release can be observed.
    ASSERT_TRUE(loader->load(dir.file("ordered.so"), dir.path(), {"testdep"}));
    ASSERT_TRUE(loader->start());
    std::unique_ptr<LogSequence> log(pluginLog());
    // The destructor has to do the work of stop() and unload() itself.
    loader.reset();
    // The constructor and destroy lines are filtered out. What remains must end with the
    // dependency, which is released after the plug-in's own uninitialisation.
    const std::vector<std::string> lines = log->matching(
        {"TestPlugin|shutdown", "TestPlugin|uninitialize", "|UnLoading SharedLibrary"});
    EXPECT_EQ(
        (std::vector<std::string>{"TestPlugin|shutdown A::Y", "TestPlugin|shutdown B::A",
                                  "TestPlugin|shutdown B::Z", "TestPlugin|uninitialize library",
                                  "|UnLoading SharedLibrary Dependency"}),
        lines);
}

TEST(PluginLoaderTest, AnUnloadWhileTheDispatcherHoldsAWithdrawnRegistrationLeavesNothingOfIt)
{
    // The plug-in's registration is still queued behind held work when the plug-in is
    // stopped and unloaded. The unregistration overtakes and withdraws it; whatever the
    // registration held of the library's code must be gone with the library, before the
    // dispatcher's thread gets to it (which would otherwise crash there).
    System::Dispatcher* dispatcher = Orvane::Dispatcher();
    // One gate for each of the two held messages. The gates are declared before the holder, whose
    // handler refers to them, so they outlive it.
    Gate gates[2];
    RecordingService holder("PluginLoaderTest.Holder",
                            [&gates](const System::Dispatcher*, Data::MessagePtr& m) {
        // The message's operation, "0" or "1", is the index of the gate. The handler blocks the
        // dispatcher's thread there until the test opens it.
        gates[std::stoi(m->getOperation())].pass();
    });
    holder.attach(dispatcher);
    dispatcher->postMessage(message("PluginLoaderTest.Holder", "0"));
    // From here on the dispatcher is stuck in message "0", and whatever is posted stays in the
    // queue.
    ASSERT_TRUE(gates[0].waitEntered());
    // A second hold in front of the registration: it keeps the dispatcher away from it after
    // gates[0] is opened.
    dispatcher->postMessage(message("PluginLoaderTest.Holder", "1"));

    PluginLoader loader;
    ASSERT_TRUE(loader.load(testPlugin("registering"), "", {}));
    ASSERT_TRUE(loader.init(""));
    ASSERT_TRUE(loader.start());  // queued behind "1"
    // On a thread of its own, because taking the service back can wait for the dispatcher, which
    // is stuck until this thread opens gates[0].
    std::thread unloading([&loader] {
        loader.stop();
        loader.unload();
    });
    const auto deadline = std::chrono::steady_clock::now() + SAFETY_WAIT;
    // The gate must not open before the unregistration is queued. Otherwise the dispatcher could
    // enter "1" first, and the unregistration would wait behind it while join() below waits for
    // the unload. The deadline keeps a missing notification from hanging the test here.
    while (dispatcher->queuedNotifications() != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(3, dispatcher->queuedNotifications());  // "1", the registration, the unregistration
    gates[0].open();
    // Returns although gates[1] is still closed, so the unregistration was handled ahead of "1".
    unloading.join();
    EXPECT_FALSE(loader.isLoaded());

    // The library is closed; now the dispatcher takes and drops the withdrawn registration.
    ASSERT_TRUE(gates[1].waitEntered());
    gates[1].open();
    RecordingService probe("PluginLoaderTest.Probe");
    probe.attach(dispatcher);
    // Posted after everything else. Once it arrives, the dispatcher has got past the withdrawn
    // registration without running code of the closed library.
    dispatcher->postMessage(message("PluginLoaderTest.Probe", "FLUSH"));
    EXPECT_TRUE(probe.waitCount(1));
    // Both services are local objects and have to leave the dispatcher before they go out of
    // scope.
    probe.detach(dispatcher);
    holder.detach(dispatcher);
    EXPECT_FALSE(dispatcher->isRegistered("Registering::Service"));
}

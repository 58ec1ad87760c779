// The application runner's start-up and shutdown, each run in a child process (the platform's
// process-wide objects start once per process): runner_probe in a program folder of the
// test's own, with a data root of its own.

#include "orvane/message/RawData.h"
#include "orvane/settings/IniConfigManager.h"

#include "RunnerTestSupport.h"
#include "support/ArgumentRecorder.h"
#include "support/ProfileSupport.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

const int HTTP_PORT = 18101;
const int UDP_PORT = 38101;

/// A variant-row XML file of text fields.
std::string rowXml(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n";
    for (const auto& f : fields) {
        xml += "\t<rowentry>\n\t\t<name>" + f.first + "</name>\n";
        xml += "\t\t<type>string</type>\n\t\t<value>" + f.second + "</value>\n\t</rowentry>\n";
    }
    return xml + "</variantrow>\n";
}

/// What a probe run printed and how it ended.
struct ProbeRun {
    int exitCode = -1;
    std::vector<std::string> out;

    /// The first printed line that begins with `prefix` ("" when none).
    std::string line(const std::string& prefix) const
    {
        for (const std::string& l : out)
            if (l.compare(0, prefix.size(), prefix) == 0) return l;
        return std::string();
    }
};

/// A running probe whose standard input the test holds.
class ProbeProcess {
public:
    ProbeProcess(const std::string& program, const std::vector<std::string>& steps,
                 const Poco::Process::Env& env)
    {
        _handle.reset(new Poco::ProcessHandle(
            Poco::Process::launch(program, steps, &_in, &_out, nullptr, env)));
    }
    ~ProbeProcess() { finish(); }

    /// Reads printed lines until one begins with `prefix` (or the output ends); that line.
    std::string readUntil(const std::string& prefix)
    {
        for (std::string line; std::getline(_stream, line);) {
            _run.out.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
        return std::string();
    }
    /// Sends one line to its standard input.
    void sendLine()
    {
        const char newline = '\n';
        _in.writeBytes(&newline, 1);
    }
    /// Closes its input, reads the rest of its output and waits for it to end.
    const ProbeRun& finish()
    {
        if (!_handle) return _run;
        _in.close(Poco::Pipe::CLOSE_WRITE);
        for (std::string line; std::getline(_stream, line);) _run.out.push_back(line);
        _run.exitCode = _handle->wait();
        _handle.reset();
        return _run;
    }

private:
    Poco::Pipe _in, _out;
    std::unique_ptr<Poco::ProcessHandle> _handle;
    Poco::PipeInputStream _stream{_out};
    ProbeRun _run;
};

/// A program folder with the probe in it, a data root, and a runtime folder for the port
/// locks (so that tests running side by side do not share them).
class StartupTest : public ::testing::Test {
protected:
    StartupTest()
    {
        _probe = _program.file("orvane-probe");
        Poco::File(buildPath("ORVANE_RUNNER_PROBE")).copyTo(_probe);
        chmod(_probe.c_str(), 0755);
        writeFile(_program.file("domainlist.xml"), rowXml({{"d1", "127.0.0.1"}}));
        _env["XDG_RUNTIME_DIR"] = _runtime.path();
        _env["XDG_DATA_HOME"] = _xdgData.path();
    }

    /// The test core plug-in as "core.so".
    void withCore() { Poco::File(testPlugin("testcore")).copyTo(_program.file("core.so")); }

    /// "localconfig.xml": the browser command is `recorder`; `extra` fields after it.
    void localConfig(const ArgumentRecorder& recorder,
                     std::vector<std::pair<std::string, std::string>> extra = {})
    {
        extra.insert(extra.begin(), {"BrowserLaunchCommand", recorder.script()});
        writeFile(_program.file("localconfig.xml"), rowXml(extra));
    }

    /// "translations.zip" holding an English catalogue.
    void withTranslations()
    {
        TempDir src;
        writeFile(src.file("english.po"), "msgid \"Hello\"\nmsgstr \"Hello there\"\n");
        std::ofstream out(_program.file("translations.zip"), std::ios::binary);
        Poco::Zip::Compress zip(out, true);
        zip.addFile(Poco::Path(src.file("english.po")), Poco::Path("english.po"));
        zip.close();
    }

    /// Runs the probe with the launch settings of the test's data root and ports, then
    /// `steps`, to its end.
    ProbeRun run(const std::vector<std::string>& steps, const std::string& root = "",
                 int http = HTTP_PORT, int udp = UDP_PORT)
    {
        ProbeProcess probe(_probe, launch(steps, root, http, udp), _env);
        return probe.finish();
    }

    std::vector<std::string> launch(const std::vector<std::string>& steps, const std::string& root,
                                    int http, int udp) const
    {
        std::vector<std::string> args = {"root=" + (root.empty() ? _data.path() : root),
                                         "http=" + std::to_string(http),
                                         "udp=" + std::to_string(udp)};
        args.insert(args.end(), steps.begin(), steps.end());
        return args;
    }

    /// The texts of "orvane.log" of `root`'s "logs" folder, in order.
    static std::vector<std::string> logOf(const std::string& root)
    {
        std::vector<std::string> texts;
        std::istringstream lines(readFile(root + "/logs/orvane.log"));
        for (std::string line; std::getline(lines, line);) {
            const std::string::size_type at = line.find("]:");
            texts.push_back(at == std::string::npos ? line : line.substr(at + 5));
        }
        return texts;
    }
    std::vector<std::string> log() const { return logOf(_data.path()); }

    /// The position of the first log text beginning with `prefix` at or after `from`; -1
    /// when there is none.
    static int find(const std::vector<std::string>& log, const std::string& prefix, int from = 0)
    {
        for (std::size_t i = static_cast<std::size_t>(from); i < log.size(); ++i)
            if (log[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
        return -1;
    }

    /// True when the prefixes appear in this order in the log.
    static ::testing::AssertionResult inOrder(const std::vector<std::string>& log,
                                              const std::vector<std::string>& prefixes)
    {
        int at = 0;
        for (const std::string& prefix : prefixes) {
            const int found = find(log, prefix, at);
            if (found < 0) {
                std::string all;
                for (const std::string& l : log) all += l + "\n";
                return ::testing::AssertionFailure()
                       << "no \"" << prefix << "\" after line " << at << " of:\n"
                       << all;
            }
            at = found + 1;
        }
        return ::testing::AssertionSuccess();
    }

    TempDir _program, _data, _runtime, _xdgData, _bin;
    std::string _probe;
    Poco::Process::Env _env;
};

}  // namespace

TEST_F(StartupTest, StartsUpInOrderLogsTheProfileInAndShutsDownInReverse)
{
    withCore();
    withTranslations();
    writeFile(_program.file("manifest.xml"),
              manifestXml(metaXml("Orvane"), actionXml("pre", "load", "log", "before core")));
    ArgumentRecorder browser(_bin.path(), "browser");
    localConfig(browser, {{"LogLevel", "trace"}});
    {
        DataRoot root;  // a remembered profile in a root of its own, copied below
        layOutProfile(root, {"ann", keyOf("secret word"), "Ann", "hint", "ann@example.org"});
        std::string name, key;
        Orvane::Data::RawData::encode64(name, reinterpret_cast<const unsigned char*>("ann"), 3);
        const std::string typed = keyOf("secret word");
        Orvane::Data::RawData::encode64(key, reinterpret_cast<const unsigned char*>(typed.data()),
                                        typed.size());
        Orvane::Settings()->getIniConfigManager()->setConfigValue("PROFILE", "LKEY", name);
        Orvane::Settings()->getIniConfigManager()->setConfigValue("PROFILE", "LVAL", key);
        ASSERT_EQ(0, runTool("cp", {"-a", root.path() + "/.", _data.path()}).exitCode);
    }

    // "settle": the dispatchers take the services' registrations before the shutdown
    // unregisters them, however late their threads get to run.
    const ProbeRun probe =
        run({"init", "start", "wait", "settle", "status", "next", "notify=Title|Message|x", "next",
             "next", "firsttime", "shareapp", "stop", "status"});
    EXPECT_EQ(0, probe.exitCode);
    const std::string home = "http://127.0.0.1:" + std::to_string(HTTP_PORT);
    EXPECT_EQ("done=1 started=1 shutdown=0 restart=0 idle=0 home=" + home, probe.out.at(0));
    EXPECT_EQ("item=none ---", probe.out.at(1));  // an empty queue leaves the texts alone
    EXPECT_EQ("item=Title|Message|" + home + "/x", probe.out.at(2));
    EXPECT_EQ("item=none ---", probe.out.at(3));
    EXPECT_EQ("firsttime=1", probe.out.at(4));
    EXPECT_EQ("shareapp=none", probe.out.at(5));
    // Shutdown stops the profile's plug-ins but leaves the profile open until the process ends.
    EXPECT_EQ("done=1 started=0 shutdown=0 restart=0 idle=0 home=" + home, probe.out.at(6));
    EXPECT_EQ("", probe.line("error-callback"));
    EXPECT_EQ("", readFile(browser.script() + ".done"));

    const std::vector<std::string> log = this->log();
    EXPECT_TRUE(inOrder(log, {
                                 "***********STARTING*****ORVANE**********",
                                 "Orvane Working Directory: " + _program.path(),
                                 "Running on OS : Linux",
                                 "Running on OS Version : ",
                                 "Running on OS Arch : ",
                                 "Running System Version : 0.1.0.0",
                                 "Running Message Version : 0.0.0.1",
                                 "Built on : ",
                                 "Using AppRoot : " + _data.path(),
                                 "Host Name : ",
                                 "Using DomainListURL : ",
                                 "Using PeerDomain : 127.0.0.1",
                                 "Using PluginListURL : ",
                                 "    [AppRoot        ] = " + _data.path(),
                                 "    [Domain         ] = 127.0.0.1",
                                 "---------------------------------",
                                 "ORVANE_WIN32",
                                 "DEFAULT_KEEP_LOG = \"1 days\"",
                                 "ORVANE_DISABLE_P2P = ORVANE_DISABLE_P2P",
                                 "---------------------------------",
                                 "Setting language to english",
                                 "LOG: before core",
                                 "init Core::Probe []",
                                 "startup Core::Probe",
                                 "Failed to locate plugin: domain.so",
                                 "Continuing without Domain Plugin..",
                                 "Failed to locate plugin: relay.so",
                                 "Continuing without Relay Plugin..",
                                 "Shutting down Orvane",
                                 "shutdown Core::Probe",
                                 "destroy Core::Probe",
                                 "UnRegisterService: [0] bootstatsservice",
                                 "UnRegisterService: [0] TimerService",
                                 "UnRegisterService: [0] EventNotifierService",
                                 "UnRegisterService: [0] SyncProxyService",
                                 "UnRegisterService: [0] UserManager",
                                 "Shutting Deferrerd Message Dispatcher",
                                 "Shutting Message Dispatcher",
                                 "Shutting down...GoodBye!",
                             }));
    // Registrations go through the dispatcher's queue, in the order the services started.
    EXPECT_TRUE(
        inOrder(log, {"RegisterService: SyncProxyService", "RegisterService: TimerService",
                      "RegisterService: EventNotifierService", "RegisterService: bootstatsservice",
                      "RegisterService: UserManager"}));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::string(38, '*'), log.back());
    EXPECT_EQ(-1, find(log, "Unable to Login with Profile Credentials!"));
    EXPECT_EQ(-1, find(log, "Failed to load Master translations PO Directory"));
    EXPECT_EQ(-1, find(log, "    [SSLKeyPassphrase"));  // secrets stay out of the log
    EXPECT_TRUE(Poco::File(_data.path() + "/errorlogs/logs").isDirectory());
    EXPECT_TRUE(Poco::File(_data.path() + "/logs/errorlogs").isDirectory());

    // A second run against the same data root is not the first any more.
    EXPECT_EQ("firsttime=0", run({"init", "start", "wait", "firsttime", "stop"}).out.at(0));
}

TEST_F(StartupTest, ASecondInstanceOnTheSameUDPOrHTTPPortIsRefused)
{
    withCore();
    ArgumentRecorder browser(_bin.path(), "browser");
    localConfig(browser);
    ProbeProcess first(
        _probe,
        launch({"init", "start", "wait", "status", "line", "stop"}, "", HTTP_PORT, UDP_PORT), _env);
    ASSERT_EQ(0u, first.readUntil("done=").find("done=1"));

    struct Case {
        int http, udp;
        std::string line;
    };
    const Case cases[] = {
        {HTTP_PORT + 1, UDP_PORT,
         "Unable to lock name, check if another process is already running with same UDP "
         "Port Orvane-udp-" +
             std::to_string(UDP_PORT)},
        {HTTP_PORT, UDP_PORT + 1,
         "Unable to lock name, check if another process is already runningOrvane-http-" +
             std::to_string(HTTP_PORT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir otherRoot;  // a data root of its own: the guard is per port, not per root
        const ProbeRun second =
            run({"init", "start", "wait", "status", "stop"}, otherRoot.path(), c.http, c.udp);
        EXPECT_EQ("error-callback=Orvane Start Error", second.out.at(0));
        EXPECT_EQ("done=0 started=1 shutdown=1 restart=0 idle=1 home=http://127.0.0.1:" +
                      std::to_string(c.http),
                  second.out.at(1));
        EXPECT_EQ("http://127.0.0.1:" + std::to_string(c.http) + "\n", browser.arguments());
        Poco::File(browser.script() + ".done").remove();
        const std::vector<std::string> log = logOf(otherRoot.path());
        EXPECT_NE(-1, find(log, c.line));
        EXPECT_EQ(-1, find(log, "Shutting down"));    // stop after the failure does nothing
        EXPECT_EQ(-1, find(log, "RegisterService"));  // nothing was started
    }
    first.sendLine();
    EXPECT_EQ(0, first.finish().exitCode);
}

TEST_F(StartupTest, WithoutTheCorePluginStartupIsDoneAndAShutdownRequested)
{
    ArgumentRecorder browser(_bin.path(), "browser");
    localConfig(browser, {{"LogLevel", "trace"}});
    const ProbeRun probe = run({"init", "start", "wait", "status", "stop"});
    EXPECT_EQ("error-callback=Orvane Start Error", probe.out.at(0));
    EXPECT_EQ(0u, probe.out.at(1).find("done=1 started=1 shutdown=1"));
    EXPECT_TRUE(inOrder(log(), {"Failed to locate plugin: core.so",
                                "Unable to load Orvane Core. Exiting Orvane",
                                "Orvane Start Error: Unable to start Orvane!",
                                "Shutting down Orvane", "Shutting down...GoodBye!"}));
}

TEST_F(StartupTest, ACoreWhoseStartFailedEndsBeforeWhatItUsesIsShutDown)
{
    // The second of the core's three services refuses to start; the first one started keeps
    // running until the shutdown ends it and closes the library, before the system services,
    // the local service and the dispatchers stop.
    copyTestPlugin("ordered", _program.file("core.so"));
    _env["ORVANE_TEST_PLUGIN_SCRIPT"] = "startup:B::A=false";
    ArgumentRecorder browser(_bin.path(), "browser");
    localConfig(browser, {{"LogLevel", "trace"}});
    const ProbeRun probe = run({"init", "start", "wait", "settle", "status", "stop"});
    EXPECT_EQ(0, probe.exitCode);
    EXPECT_EQ("error-callback=Orvane Start Error", probe.out.at(0));
    EXPECT_EQ(0u, probe.out.at(1).find("done=1 started=1 shutdown=1"));
    const std::vector<std::string> log = this->log();
    EXPECT_TRUE(inOrder(log, {"startup A::Y", "startup B::A", "Failed to start plugin: core.so",
                              "Unable to load Orvane Core. Exiting Orvane", "Shutting down Orvane",
                              "shutdown A::Y", "uninitialize library",
                              "UnRegisterService: [0] bootstatsservice",
                              "UnRegisterService: [0] UserManager", "Shutting Message Dispatcher",
                              "Shutting down...GoodBye!"}));
    EXPECT_EQ(-1, find(log, "startup B::Z"));
    EXPECT_EQ(-1, find(log, "shutdown B::"));  // the refusing service and the one after it
}

TEST_F(StartupTest, TheFirstRunResetsTheLogLevelOnce)
{
    withCore();
    const std::string configEx = _data.path() + "/configex.xml";
    const std::string traceLevel = rowXml({{"LogLevel", "trace"}});
    writeFile(configEx, traceLevel);
    run({"init", "start", "wait", "stop"});
    EXPECT_NE(std::string::npos, readFile(configEx).find("<value>information</value>"));
    EXPECT_EQ(-1, find(log(), "RegisterService"));  // a trace line: not written

    writeFile(configEx, traceLevel);
    Poco::File(_data.path() + "/logs/orvane.log").remove();
    run({"init", "start", "wait", "stop"});
    EXPECT_NE(std::string::npos, readFile(configEx).find("<value>trace</value>"));
    EXPECT_NE(-1, find(log(), "RegisterService"));
}

TEST_F(StartupTest, StopWhileStartupRunsWaitsForItThenShutsDown)
{
    withCore();
    const ProbeRun probe = run({"init", "stop-during-startup", "status"});
    EXPECT_EQ("done-before-stop=0", probe.out.at(0));
    EXPECT_EQ(0u, probe.out.at(1).find("done=1 started=0"));
    const std::vector<std::string> log = this->log();
    EXPECT_TRUE(inOrder(log, {"No Remembered Profile to Login", "Shutting down Orvane",
                              "Shutting down...GoodBye!"}));
}

TEST_F(StartupTest, AnExceptionEndingStartupStillReleasesTheWaiter)
{
    withCore();
    ArgumentRecorder browser(_bin.path(), "browser");
    localConfig(browser, {{"LogLevel", "loud"}});  // a level name the logging library refuses
    const ProbeRun probe = run({"init", "start", "wait", "status", "stop"});
    EXPECT_EQ(0, probe.exitCode);
    // "Invalid argument" is one of the kinds the error handler only notes.
    EXPECT_EQ(0u, probe.out.at(0).find("done=0 started=1 shutdown=0"));
    EXPECT_TRUE(inOrder(log(), {"*** Caught UnHandled Poco::Exception:Invalid argument:",
                                "*** Ignoring Invalid Argument Exception ***"}));
}

TEST_F(StartupTest, TheDataRootDefaultsToTheUsersDataFolder)
{
    withCore();
    const std::string fallback = _xdgData.path() + "/Orvane/data";
    for (const char* launchRoot : {"HOME", ""}) {
        SCOPED_TRACE(launchRoot);
        ProbeProcess probe(_probe,
                           {std::string("root=") + launchRoot, "http=18201", "udp=38201", "init",
                            "start", "wait", "status", "stop"},
                           _env);
        EXPECT_EQ(0u, probe.finish().out.at(0).find("done=1"));
        EXPECT_NE(-1, find(logOf(fallback), "Using AppRoot : " + fallback));
        runTool("rm", {"-rf", fallback});
    }
}

TEST_F(StartupTest, ACrashLeavesTheLogCopyAndACrashRecord)
{
    withCore();
    ProbeProcess probe(
        _probe,
        launch({"init", "start", "wait", "status", "line", "segv"}, "", HTTP_PORT, UDP_PORT), _env);
    ASSERT_EQ(0u, probe.readUntil("done=").find("done=1"));
    const std::string errors = _data.path() + "/errorlogs/logs";
    writeFile(errors + "/Elog.0A1B", "error log");
    probe.sendLine();
    const ProbeRun& run = probe.finish();
    EXPECT_NE(0, run.exitCode);
    EXPECT_EQ("", run.line("end"));

    const std::string logs = _data.path() + "/logs/";
    const std::string copy = readFile(logs + "crashreport.log");
    EXPECT_NE(std::string::npos, copy.find("***********STARTING*****ORVANE**********"));
    const std::string record = readFile(logs + "crashrecord.txt");
    EXPECT_NE(std::string::npos, record.find("Application: Orvane\nVersion: 0.1.0.0\n")) << record;
    EXPECT_NE(std::string::npos, record.find("Reason: SIGSEGV (11)\n")) << record;
    EXPECT_NE(std::string::npos,
              record.find("Files:\n" + logs + "crashreport.log\n" + errors + "/Elog.0A1B\n"))
        << record;
}

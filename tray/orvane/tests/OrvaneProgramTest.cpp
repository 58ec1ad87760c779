// The orvane program and the run command, as a user starts them.

#include "support/ArgumentRecorder.h"
#include "support/PortLock.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

/// A program run with its output read line by line.
class ProgramRun {
public:
    ProgramRun(const std::string& program, const std::vector<std::string>& args,
               const Poco::Process::Env& env)
        : _handle(new Poco::ProcessHandle(
              Poco::Process::launch(program, args, nullptr, &_out, &_err, env)))
    {
    }
    ~ProgramRun() { wait(); }

    /// Reads output lines until one contains `text`; that line, or "" at the end.
    std::string readUntil(const std::string& text)
    {
        for (std::string line; std::getline(_stream, line);) {
            _lines += line + "\n";
            if (line.find(text) != std::string::npos) return line;
        }
        return std::string();
    }
    void signal(int number) { ::kill(_handle->id(), number); }
    int id() const { return _handle->id(); }
    /// Waits for the end; the exit code (later calls repeat it).
    int wait()
    {
        if (_handle) {
            for (std::string line; std::getline(_stream, line);) _lines += line + "\n";
            Poco::PipeInputStream err(_err);
            for (std::string line; std::getline(err, line);) _errors += line + "\n";
            _exit = _handle->wait();
            _handle.reset();
        }
        return _exit;
    }
    const std::string& output() const { return _lines; }
    const std::string& errors() const { return _errors; }

private:
    Poco::Pipe _out, _err;
    std::unique_ptr<Poco::ProcessHandle> _handle;
    Poco::PipeInputStream _stream{_out};
    std::string _lines, _errors;
    int _exit = -1;
};

/// The last lines of a data root's "orvane.log", without their time and thread.
std::vector<std::string> logTexts(const std::string& dataRoot)
{
    std::vector<std::string> texts;
    std::istringstream lines(readFile(dataRoot + "/logs/orvane.log"));
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type at = line.find("]:");
        texts.push_back(at == std::string::npos ? line : line.substr(at + 5));
    }
    return texts;
}

bool hasLine(const std::vector<std::string>& texts, const std::string& prefix)
{
    for (const std::string& text : texts)
        if (text.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

/// orvane copied into a program folder of its own, with only the files a test adds.
std::string bareProgramFolder(const TempDir& dir)
{
    const std::string program = dir.file("orvane");
    Poco::File(buildPath("ORVANE_PROGRAM_FOLDER") + "/orvane").copyTo(program);
    chmod(program.c_str(), 0755);
    return program;
}

/// orvane copied into a program folder of its own with what start-up needs (the core plug-in
/// and the shipped domain list).
std::string startableProgramFolder(const TempDir& dir)
{
    const std::string program = bareProgramFolder(dir);
    for (const char* file : {"core.so", "domainlist.xml"})
        Poco::File(buildPath("ORVANE_PROGRAM_FOLDER") + "/" + file).copyTo(dir.path());
    return program;
}

/// Whether process `pid` maps a file whose path contains `name`.
bool mapsFile(int pid, const std::string& name)
{
    return readFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

/// The status of a GET of "/" from the program on `port` (0: no answer).
int rootStatus(int port)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        return response.getStatus();
    } catch (const Poco::Exception&) {
        return 0;
    }
}

/// The environment of a program run: its runtime folder, the user's configuration in it
/// (never the real user's), and no desktop.
Poco::Process::Env programEnv(const TempDir& runtime)
{
    Poco::Process::Env env;
    env["XDG_RUNTIME_DIR"] = runtime.path();
    env["XDG_CONFIG_HOME"] = runtime.file("config");
    env["ORVANE_SHELL"] = "headless";
    return env;
}

}  // namespace

TEST(OrvaneProgramTest, TheRunCommandStartsOrvaneBesideTheStandInAndCtrlCStopsBoth)
{
    const int services = 24401;
    const int updates = 24402;
    PortLock lock(services), updateLock(updates), webLock(18401);
    TempDir state, data, runtime, bin;
    ArgumentRecorder browser(bin.path(), "xdg-open");
    Poco::Process::Env env = programEnv(runtime);
    env["PATH"] = bin.path() + ":/usr/bin:/bin";
    const std::string build = Poco::Path(buildPath("ORVANE_PROGRAM_FOLDER")).parent().toString();

    ProgramRun run(buildPath("ORVANE_SOURCE_DIR") + "/scripts/run",
                   {"--no-build", "--build-dir", build, "--state", state.path(), "--data-root",
                    data.path(), "--http-port", "18401", "--udp-port", "38401", "--services-port",
                    std::to_string(services), "--update-port", std::to_string(updates)},
                   env);
    EXPECT_EQ("Orvane is running: open http://127.0.0.1:18401",
              run.readUntil("Orvane is running").substr(0, 46));
    EXPECT_NE(std::string::npos, run.output().find("Stand-in services: https://127.0.0.1:24401"));
    EXPECT_EQ("http://127.0.0.1:18401\n", browser.arguments());
    EXPECT_TRUE(hasLine(logTexts(data.path()), "Start-up done in "));
    EXPECT_TRUE(hasLine(logTexts(data.path()), "Using PeerDomain : 127.0.0.1:24401"));
    EXPECT_NO_THROW(Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", services)));

    run.signal(SIGINT);
    EXPECT_EQ(0, run.wait()) << run.output() << run.errors();
    const std::vector<std::string> log = logTexts(data.path());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("Shutting down...GoodBye!", log[log.size() - 2]);
    EXPECT_EQ(std::string(38, '*'), log.back());
    EXPECT_THROW(Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", services)),
                 Poco::Net::ConnectionRefusedException);
    // The stand-in's CA is what Orvane trusts for it; its update server lists the plug-ins.
    const std::string config = readFile(state.file("program/config.xml"));
    EXPECT_NE(std::string::npos, config.find(state.file("services/ca.pem")));
    EXPECT_NE(std::string::npos, config.find("http://127.0.0.1:24402/pluginlist.xml"));
}

TEST(OrvaneProgramTest, AFailedStartUpEndsTheProgramAfterTheStartError)
{
    PortLock lock(18402);
    TempDir folder, data, runtime;
    Poco::Process::Env env = programEnv(runtime);
    // No domain list: start-up fails before anything is started.
    ProgramRun run(bareProgramFolder(folder), {data.path(), "18402", "38402"}, env);
    EXPECT_EQ(0, run.wait());
    EXPECT_NE(std::string::npos, run.errors().find("Orvane Start Error: Unable to start Orvane!"))
        << run.errors();
    EXPECT_EQ("", run.output());
    EXPECT_TRUE(hasLine(logTexts(data.path()), "Invalid PeerDomain. Aborting!"));
}

TEST(OrvaneProgramTest, AWebPortThatAnotherProgramHoldsEndsTheProgramCleanly)
{
    // Another program listens on the web port: the core plug-in's start fails at its web
    // server, after services before it have started. The program ends as after any start
    // error, and every service of the core ends before what it uses (built with a sanitizer,
    // the program reports nothing at its exit).
    const int port = reservedPort(false);
    Poco::Net::ServerSocket other(Poco::Net::SocketAddress("127.0.0.1", port));
    TempDir folder, data, runtime;
    ProgramRun run(startableProgramFolder(folder),
                   {data.path(), std::to_string(port), std::to_string(reservedPort(true))},
                   programEnv(runtime));
    EXPECT_EQ(0, run.wait()) << run.errors();
    EXPECT_EQ(std::string::npos, run.errors().find("Sanitizer")) << run.errors();
    EXPECT_NE(std::string::npos, run.errors().find("Orvane Start Error: Unable to start Orvane!"))
        << run.errors();
    EXPECT_EQ("", run.output());

    const std::vector<std::string> log = logTexts(data.path());
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    EXPECT_NE(std::string::npos, all.find("Address already in use: 0.0.0.0:" +
                                          std::to_string(port) + " for corehttpservice\n"))
        << all;
    EXPECT_TRUE(hasLine(log, "Unable to load Orvane Core. Exiting Orvane")) << all;
    EXPECT_EQ(std::string::npos, all.find("Not all registered services have been unregistered!"))
        << all;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("Shutting down...GoodBye!", log[log.size() - 2]);
    EXPECT_EQ(std::string(38, '*'), log.back());
}

TEST(OrvaneProgramTest, StartUpEndedByAnExceptionStopsTheProgram)
{
    PortLock lock(18403);
    TempDir folder, data, runtime;
    Poco::Process::Env env = programEnv(runtime);
    const std::string program = bareProgramFolder(folder);
    Poco::File(buildPath("ORVANE_PROGRAM_FOLDER") + "/domainlist.xml").copyTo(folder.path());
    writeFile(folder.file("localconfig.xml"),
              "<variantrow><rowentry><name>LogLevel</name><type>string</type>"
              "<value>loud</value></rowentry></variantrow>");
    ProgramRun run(program, {data.path(), "18403", "38403"}, env);
    EXPECT_EQ(1, run.wait());
    EXPECT_TRUE(hasLine(logTexts(data.path()), "Start-up ended before it was done; stopping"));
}

TEST(OrvaneProgramTest, TheDesktopShellModuleIsLoadedOnlyWhereADisplayIsNamed)
{
    const std::string builtModule = buildPath("ORVANE_PROGRAM_FOLDER") + "/desktopshell.so";
    const bool built = Poco::File(builtModule).exists();
    enum Module { NONE, BUILT, BROKEN };
    struct Case {
        const char* what;
        const char* shellChoice;
        const char* display;
        Module module;
        bool loaded;
    };
    // The displays named cannot be opened: a loaded module gives way to the headless shell.
    PortLock lock(18404);
    const Case cases[] = {
        {"no display", "", "", BUILT, false},
        {"a display", "", ":2147", BUILT, true},
        {"the headless shell chosen", "headless", ":2147", BUILT, false},
        {"no module", "", ":2147", NONE, false},
        {"a broken module", "", ":2147", BROKEN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, data, runtime, bin;
        ArgumentRecorder browser(bin.path(), "xdg-open");
        const std::string program = startableProgramFolder(folder);
        if (c.module == BUILT && built) Poco::File(builtModule).copyTo(folder.path());
        if (c.module == BROKEN) writeFile(folder.file("desktopshell.so"), "not a library");
        Poco::Process::Env env = programEnv(runtime);
        env["PATH"] = bin.path() + ":/usr/bin:/bin";
        env["ORVANE_SHELL"] = c.shellChoice;
        env["DISPLAY"] = c.display;
        env["WAYLAND_DISPLAY"] = "";

        ProgramRun run(program, {data.path(), "18404", "38404"}, env);
        EXPECT_NE("", run.readUntil("Orvane is running: "));
        EXPECT_EQ(c.loaded && built, mapsFile(run.id(), "/desktopshell.so"));
        EXPECT_EQ(c.loaded && built, mapsFile(run.id(), "/libgtk-3.so"));
        EXPECT_EQ(302, rootStatus(18404));
        run.signal(SIGTERM);
        EXPECT_EQ(0, run.wait()) << run.output() << run.errors();
        EXPECT_EQ(c.module == BROKEN,
                  run.errors().find("desktopshell.so cannot be loaded") != std::string::npos)
            << run.errors();
    }
}

// The tray program's launcher over the real platform, in a child process (the platform's
// process-wide objects start once per process): tray_probe in a program folder of the test's
// own with the build's core plug-in, a data root and a configuration folder of its own.

#include "support/PortLock.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

/// tray_probe running, its standard input held by the test.
class Probe {
public:
    Probe(const std::string& program, const std::vector<std::string>& args,
          const Poco::Process::Env& env)
        : _handle(new Poco::ProcessHandle(
              Poco::Process::launch(program, args, &_in, &_out, nullptr, env)))
    {
    }
    ~Probe()
    {
        _input.close();
        if (_handle) _handle->wait();
    }
    void step(const std::string& line) { _input << line << std::endl; }
    /// Reads lines until one begins with `prefix`; that line, or "" at the end.
    std::string readUntil(const std::string& prefix)
    {
        for (std::string line; std::getline(_stream, line);) {
            _lines += line + "\n";
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
        return std::string();
    }
    int wait()
    {
        _input.close();
        for (std::string line; std::getline(_stream, line);) _lines += line + "\n";
        const int code = _handle->wait();
        _handle.reset();
        return code;
    }
    const std::string& lines() const { return _lines; }

private:
    Poco::Pipe _in, _out;
    std::unique_ptr<Poco::ProcessHandle> _handle;
    Poco::PipeOutputStream _input{_in};
    Poco::PipeInputStream _stream{_out};
    std::string _lines;
};

}  // namespace

TEST(TrayProgramTest, TheLauncherShowsTheRealPlatformAndShutdownEndsItWithZero)
{
    const int httpPort = 18405;
    PortLock lock(httpPort);
    TempDir folder, data, runtime, config;
    const std::string program = folder.file("tray_probe");
    Poco::File(buildPath("ORVANE_TRAY_PROBE")).copyTo(program);
    chmod(program.c_str(), 0755);
    const std::string built = buildPath("ORVANE_PROGRAM_FOLDER");
    for (const char* name : {"core.so", "domainlist.xml", "resources.zip", "translations.zip"})
        ASSERT_EQ(0, ::symlink((built + "/" + name).c_str(), folder.file(name).c_str()));
    // The browser: a script that adds each address it is given to a file.
    const std::string opened = folder.file("opened");
    writeFile(folder.file("browser"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    chmod(folder.file("browser").c_str(), 0755);
    writeFile(folder.file("localconfig.xml"),
              "<variantrow><rowentry><name>BrowserLaunchCommand</name><type>string</type>"
              "<value>" +
                  folder.file("browser") + "</value></rowentry></variantrow>");

    Poco::Process::Env env;
    env["XDG_RUNTIME_DIR"] = runtime.path();
    env["XDG_CONFIG_HOME"] = config.path();
    Probe probe(program, {data.path(), std::to_string(httpPort), "38405"}, env);
    const std::string home = "http://127.0.0.1:" + std::to_string(httpPort);
    ASSERT_EQ(0u,
              probe.readUntil("Orvane is running: open ").find("Orvane is running: open " + home))
        << probe.lines();

    probe.step("subscribe");
    ASSERT_EQ("subscribed", probe.readUntil("subscribed"));
    probe.step("hotkey");
    EXPECT_EQ("event=HOTKEY_EVENT|PRINTSCREEN", probe.readUntil("event="));
    probe.step("notify=Title|A notification|page.html");
    EXPECT_EQ("toast=A notification|" + home + "/page.html", probe.readUntil("toast="));
    probe.step("alert=Title|An alert|alert.html");
    EXPECT_EQ("alert=An alert|" + home + "/alert.html", probe.readUntil("alert="));
    probe.step("unsubscribe");
    probe.step("choose=105");
    EXPECT_EQ("exit=0", probe.readUntil("exit="));
    EXPECT_EQ(0, probe.wait()) << probe.lines();

    // The home page went to the browser once.
    EXPECT_EQ(home + "\n", readFile(opened));
    std::istringstream log(readFile(data.file("logs/orvane.log")));
    std::string line, last;
    while (std::getline(log, line))
        if (line.find("Shutting down...GoodBye!") != std::string::npos) last = line;
    EXPECT_NE("", last);
    // Where the program runs is stored, and its first run asks to be started at log-on.
    const std::string values = readFile(config.file("Orvane/registry.properties"));
    EXPECT_NE(std::string::npos, values.find("HomePageURL: " + home)) << values;
    EXPECT_NE(std::string::npos,
              values.find("Location: " + std::filesystem::canonical(folder.path()).string() + "/"))
        << values;
    EXPECT_TRUE(Poco::File(config.file("autostart/orvane.desktop")).exists());
}

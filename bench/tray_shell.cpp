// The tray program's shells side by side: build/tray/orvane idle after start-up with a
// remembered profile, once with the headless shell and once with the desktop shell on a
// virtual display (Xvfb) with a session bus of its own (dbus-daemon).
//
//   BM_ShellIdle   VmRSS after a minute idle (ORVANE_BENCH_IDLE_SECONDS to change it) and the
//                  CPU time each program spent in that minute. Aims: the desktop shell adds at
//                  most 25 MB to the headless figure; the one-second tick costs under 0.1 s of
//                  CPU a minute.
// Without Xvfb or dbus-daemon, or without a desktop shell in the build, the benchmark is
// skipped.

#include "BenchSupport.h"
#include "RememberedProfile.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace Orvane;

using DataRoot = Bench::RememberedProfile;

/// A program of the bench's own, its first output line read; stopped with SIGTERM when the
/// object goes.
class Helper {
public:
    Helper(const std::string& program, const std::vector<std::string>& args)
    {
        try {
            _handle.reset(new Poco::ProcessHandle(
                Poco::Process::launch(program, args, nullptr, &_out, nullptr)));
            std::getline(_stream, _line);
        } catch (const Poco::Exception&) {
        }
    }
    ~Helper()
    {
        if (!_handle) return;
        ::kill(_handle->id(), SIGTERM);
        _handle->wait();
    }
    const std::string& line() const { return _line; }

private:
    Poco::Pipe _out;
    std::unique_ptr<Poco::ProcessHandle> _handle;
    Poco::PipeInputStream _stream{_out};
    std::string _line;
};

/// One running orvane, stopped with SIGTERM when the object goes.
class OrvaneProgram {
public:
    OrvaneProgram(const DataRoot& root, int port, const Poco::Process::Env& desktop)
    {
        Poco::Process::Env env = desktop;
        env["XDG_RUNTIME_DIR"] = root.runtime();
        env["XDG_CONFIG_HOME"] = root.runtime() + "/config";
        if (desktop.empty()) env["ORVANE_SHELL"] = "headless";
        _handle.reset(new Poco::ProcessHandle(
            Poco::Process::launch(Bench::benchFolder() + "../tray/orvane",
                                  {root.path(), std::to_string(port), std::to_string(port + 20000)},
                                  nullptr, &_out, nullptr, env)));
    }
    ~OrvaneProgram()
    {
        ::kill(_handle->id(), SIGTERM);
        _handle->wait();
    }

    /// Waits for start-up done; false when the program ended first.
    bool started()
    {
        for (std::string line; std::getline(_stream, line);)
            if (line.find("Orvane is running: ") == 0) return true;
        return false;
    }

    /// The process's resident set in MB, from /proc; -1 when unknown.
    double residentMB() const
    {
        std::ifstream status("/proc/" + std::to_string(_handle->id()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
        return -1;
    }

    /// The CPU time (user and system) the process has spent, in seconds.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(_handle->id()) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::string::size_type end = text.rfind(')');
        if (end == std::string::npos) return -1;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    Poco::Pipe _out;
    std::unique_ptr<Poco::ProcessHandle> _handle;
    Poco::PipeInputStream _stream{_out};
};

void BM_ShellIdle(benchmark::State& state)
{
    const char* idle = std::getenv("ORVANE_BENCH_IDLE_SECONDS");
    const int seconds = idle ? std::atoi(idle) : 60;
    // A virtual display (its number on the first line) and a session bus (its address).
    Helper display("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24"});
    Helper bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (display.line().empty() || bus.line().empty()) {
        state.SkipWithError("Xvfb or dbus-daemon is missing");
        return;
    }
    Poco::Process::Env desktop;
    desktop["DISPLAY"] = ":" + display.line();
    desktop["DBUS_SESSION_BUS_ADDRESS"] = bus.line();
    DataRoot headlessRoot, desktopRoot;
    for (auto _ : state) {
        OrvaneProgram headless(headlessRoot, 18505, Poco::Process::Env());
        OrvaneProgram shown(desktopRoot, 18506, desktop);
        if (!headless.started() || !shown.started()) {
            state.SkipWithError("orvane did not start");
            return;
        }
        const double headlessCpu = headless.cpuSeconds();
        const double shownCpu = shown.cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double perMinute = 60.0 / seconds;
        state.counters["headless_MB"] = headless.residentMB();
        state.counters["desktop_MB"] = shown.residentMB();
        state.counters["added_MB"] = shown.residentMB() - headless.residentMB();
        state.counters["headless_cpu_s_min"] = (headless.cpuSeconds() - headlessCpu) * perMinute;
        state.counters["desktop_cpu_s_min"] = (shown.cpuSeconds() - shownCpu) * perMinute;
        state.counters["idle_s"] = seconds;
    }
    std::ifstream log(desktopRoot.path() + "/logs/orvane.log");
    bool loggedIn = false;
    for (std::string line; std::getline(log, line);)
        loggedIn = loggedIn || line.find("Tray: Orvane (Logged In") != std::string::npos;
    if (!loggedIn) state.SkipWithError("the log-in failed");
}
BENCHMARK(BM_ShellIdle)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

// The tray program's shells side by side: build/tray/orvane idle after start-up with a
// remembered profile, once headless (no display named, as on a server) and once with the
// desktop shell on a virtual display (Xvfb) with a session bus of its own (dbus-daemon), and
// beside them the desktop libraries' own floor: bench_tray_peer, a minimal program of the same
// libraries.
//
//   BM_ShellIdle   VmRSS after a minute idle (ORVANE_BENCH_IDLE_SECONDS to change it), the
//                  shared libraries mapped then (*_libs) and the CPU time each program spent
//                  in that minute. Aims: the headless program maps none of the desktop's
//                  libraries and stays within 32 MB; the desktop shell adds at most 25 MB to the
//                  headless figure; the one-second tick costs under 0.1 s of CPU a minute
//                  (*_tick_cpu_s_min: the main thread, which runs the shell's loop and the
//                  tick; *_cpu_s_min: the whole process). peer_MB, peer_libs and
//                  peer_cpu_s_min are the peer's (when it was built).
// Without Xvfb or dbus-daemon, or without a desktop shell in the build, the benchmark is
// skipped.

#include "BenchSupport.h"
#include "RememberedProfile.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace Orvane;

using DataRoot = Bench::RememberedProfile;

/// One running orvane, stopped with SIGTERM when the object goes.
class OrvaneProgram : public Bench::ChildProgram {
public:
    OrvaneProgram(const DataRoot& root, int port, const Poco::Process::Env& desktop)
        : ChildProgram(Bench::benchFolder() + "../tray/orvane",
                       {root.path(), std::to_string(port), std::to_string(port + 20000)},
                       environment(root, desktop))
    {
    }

    /// Waits for start-up done; false when the program ended first.
    bool running() { return waitForLine("Orvane is running: "); }

private:
    static Poco::Process::Env environment(const DataRoot& root, const Poco::Process::Env& desktop)
    {
        Poco::Process::Env env = desktop;
        env["XDG_RUNTIME_DIR"] = root.runtime();
        env["XDG_CONFIG_HOME"] = root.runtime() + "/config";
        // Headless as on a server: no display named.
        if (desktop.empty()) env["DISPLAY"] = env["WAYLAND_DISPLAY"] = "";
        return env;
    }
};

/// The first line of `program`'s output (empty when it wrote none).
std::string firstLine(Bench::ChildProgram& program)
{
    std::string line;
    program.readLine(line);
    return line;
}

void BM_ShellIdle(benchmark::State& state)
{
    const char* idle = std::getenv("ORVANE_BENCH_IDLE_SECONDS");
    const int seconds = idle ? std::atoi(idle) : 60;
    // A virtual display (its number on the first line) and a session bus (its address).
    Bench::ChildProgram display(
        "/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    Bench::ChildProgram bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    const std::string displayNumber = firstLine(display), busAddress = firstLine(bus);
    if (displayNumber.empty() || busAddress.empty()) {
        state.SkipWithError("Xvfb or dbus-daemon is missing");
        return;
    }
    Poco::Process::Env desktop;
    desktop["DISPLAY"] = ":" + displayNumber;
    desktop["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    DataRoot headlessRoot, desktopRoot;
    for (auto _ : state) {
        OrvaneProgram headless(headlessRoot, 18505, Poco::Process::Env());
        OrvaneProgram shown(desktopRoot, 18506, desktop);
        Bench::ChildProgram peer(Bench::benchFolder() + "bench_tray_peer", {}, desktop);
        if (!headless.running() || !shown.running()) {
            state.SkipWithError("orvane did not start");
            return;
        }
        const bool withPeer = firstLine(peer) == "ready";
        const double headlessCpu = headless.cpuSeconds();
        const double shownCpu = shown.cpuSeconds();
        const double headlessTick = headless.mainThreadCpuSeconds();
        const double shownTick = shown.mainThreadCpuSeconds();
        const double peerCpu = peer.cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double perMinute = 60.0 / seconds;
        state.counters["headless_MB"] = headless.residentMB();
        state.counters["desktop_MB"] = shown.residentMB();
        state.counters["added_MB"] = shown.residentMB() - headless.residentMB();
        state.counters["headless_libs"] = headless.sharedLibraries();
        state.counters["desktop_libs"] = shown.sharedLibraries();
        state.counters["headless_cpu_s_min"] = (headless.cpuSeconds() - headlessCpu) * perMinute;
        state.counters["desktop_cpu_s_min"] = (shown.cpuSeconds() - shownCpu) * perMinute;
        // The main thread runs the shell's loop and the one-second tick, and nothing else.
        state.counters["headless_tick_cpu_s_min"] =
            (headless.mainThreadCpuSeconds() - headlessTick) * perMinute;
        state.counters["desktop_tick_cpu_s_min"] = (shown.mainThreadCpuSeconds() - shownTick) *
                                                   perMinute;
        // The least a program of the same libraries needs: an indicator with a menu, toasts
        // readied, the hot key, a one-second timer that does nothing.
        if (withPeer) {
            state.counters["peer_MB"] = peer.residentMB();
            state.counters["peer_libs"] = peer.sharedLibraries();
            state.counters["peer_cpu_s_min"] = (peer.cpuSeconds() - peerCpu) * perMinute;
        }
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

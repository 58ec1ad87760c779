// The program as a user starts it: build/tray/orvane with the stand-in core plug-in and a
// remembered profile (no plug-in to load), once with the allocator thresholds the runner
// sets and once with glibc's defaults (ORVANE_MALLOC_THRESHOLDS=0), in turns.
//
//   BM_StartUpToDone   from `start` to start-up done, as the program reports it (the 500 ms
//                      pause before the log-in included). Aim: under 1 s.
//   BM_IdleMemory      VmRSS after a minute idle (ORVANE_BENCH_IDLE_SECONDS to change it), both
//                      programs idling side by side. Aim: at most 30 MB.
// The time shown is with the thresholds; the counters hold both and their ratio.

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
    OrvaneProgram(const DataRoot& root, bool thresholds, int port)
        : ChildProgram(Bench::benchFolder() + "../tray/orvane",
                       {root.path(), std::to_string(port), std::to_string(port + 20000)},
                       environment(root, thresholds))
    {
    }

    /// The start-up time the program reports ("started in N ms"); -1 when it did not start.
    double startupMillis()
    {
        std::string line;
        if (!waitForLine("(started in ", &line)) return -1;
        return std::atof(line.c_str() + line.find("(started in ") + 12);
    }

private:
    static Poco::Process::Env environment(const DataRoot& root, bool thresholds)
    {
        Poco::Process::Env env;
        env["XDG_RUNTIME_DIR"] = root.runtime();
        env["XDG_CONFIG_HOME"] = root.runtime() + "/config";
        env["ORVANE_SHELL"] = "headless";
        env["ORVANE_MALLOC_THRESHOLDS"] = thresholds ? "1" : "0";
        return env;
    }
};

/// True when the data root's log holds a line containing `text`.
bool logged(const DataRoot& root, const std::string& text)
{
    std::ifstream log(root.path() + "/logs/orvane.log");
    for (std::string line; std::getline(log, line);)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

/// True when start-up completed and logged the remembered profile in.
bool loggedIn(const DataRoot& root)
{
    return logged(root, "Start-up done in ") &&
           !logged(root, "Unable to Login with Profile Credentials!");
}

void BM_StartUpToDone(benchmark::State& state)
{
    DataRoot with, without;
    double withTotal = 0, withoutTotal = 0;
    bool withFirst = true;
    for (auto _ : state) {
        double withMs = 0, withoutMs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool thresholds = (turn == 0) == withFirst;
            OrvaneProgram program(thresholds ? with : without, thresholds,
                                  thresholds ? 18501 : 18502);
            (thresholds ? withMs : withoutMs) = program.startupMillis();
        }
        withFirst = !withFirst;
        if (withMs < 0 || withoutMs < 0) {
            state.SkipWithError("orvane did not start");
            return;
        }
        state.SetIterationTime(withMs / 1000);
        withTotal += withMs;
        withoutTotal += withoutMs;
    }
    if (!loggedIn(with) || !loggedIn(without)) state.SkipWithError("the log-in failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["thresholds_ms"] = withTotal / n;
    state.counters["defaults_ms"] = withoutTotal / n;
    state.counters["ratio"] = withTotal / withoutTotal;
}
BENCHMARK(BM_StartUpToDone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_IdleMemory(benchmark::State& state)
{
    const char* idle = std::getenv("ORVANE_BENCH_IDLE_SECONDS");
    const int seconds = idle ? std::atoi(idle) : 60;
    DataRoot with, without;
    for (auto _ : state) {
        OrvaneProgram withThresholds(with, true, 18503);
        OrvaneProgram withDefaults(without, false, 18504);
        if (withThresholds.startupMillis() < 0 || withDefaults.startupMillis() < 0) {
            state.SkipWithError("orvane did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double rssWith = withThresholds.residentMB();
        const double rssWithout = withDefaults.residentMB();
        state.counters["thresholds_MB"] = rssWith;
        state.counters["defaults_MB"] = rssWithout;
        state.counters["ratio"] = rssWith / rssWithout;
        state.counters["idle_s"] = seconds;
    }
    // The tray state, logged a second after start-up, shows the profile logged in.
    if (!logged(with, "Tray: Orvane (Logged In") || !logged(without, "Tray: Orvane (Logged In"))
        state.SkipWithError("the log-in failed");
}
BENCHMARK(BM_IdleMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

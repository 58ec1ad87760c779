// The sync folder monitor beside `inotifywait -r -m` (inotify-tools) on the same tree of
// 11,110 folders (10 x 10 x 10 x 10, the 10,000 deepest four levels down):
//
// - arming: from the monitor's start until every folder is watched, beside inotifywait's
//   start until it reports "Watches established."; every start of the sync worker arms the
//   watches anew. Aim: at most 1.5x inotifywait's time (medians of five).
// - notice: from a file created in a deepest folder until the worker's queue holds the
//   change notification, beside until inotifywait prints the event. Aim: p50 under 10 ms and
//   at most 2x inotifywait's p50 (50 files each).
//
// The tree is in a temporary folder (TMPDIR).
#include "BenchSupport.h"
#include "InotifyWait.h"
#include "clients/sync/FSMonitor.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kMonitorFanOut = 10;
const int kMonitorDepth = 4;
const int kMonitorRounds = 5;
const int kMonitorNotices = 50;

/// The tree, made once; the deepest folder of the first branch.
struct MonitorTree {
    MonitorTree()
    {
        Poco::File(dir.path()).createDirectories();
        std::vector<std::string> level{dir.path()};
        for (int depth = 0; depth < kMonitorDepth; ++depth) {
            std::vector<std::string> next;
            for (const std::string& parent : level) {
                for (int i = 0; i < kMonitorFanOut; ++i) {
                    next.push_back(parent + "/d" + std::to_string(i));
                    Poco::File(next.back()).createDirectory();
                }
            }
            level.swap(next);
        }
        deepest = level.back();
    }
    Poco::TemporaryFile dir;
    std::string deepest;
    int files = 0;

    std::string newFile()
    {
        const std::string path = deepest + "/f" + std::to_string(++files);
        std::ofstream(path).close();
        return path;
    }
};

MonitorTree& monitorTree()
{
    static MonitorTree tree;
    return tree;
}

void BM_MonitorBesideInotifywait(benchmark::State& state)
{
    Poco::Logger::get("FSMonitor").setLevel(Poco::Message::PRIO_ERROR);
    Poco::Logger::get("Sync").setLevel(Poco::Message::PRIO_ERROR);
    MonitorTree& tree = monitorTree();
    for (auto _ : state) {
        std::vector<double> arm, armTool, notice, noticeTool;
        for (int round = 0; round < kMonitorRounds; ++round) {
            Orvane::Sync::SyncWorkQueue queue;
            Orvane::Sync::FSMonitor monitor(tree.dir.path(), queue);
            const Clock::time_point start = Clock::now();
            monitor.start();
            if (!monitor.waitArmed(60000)) state.SkipWithError("the monitor did not arm");
            arm.push_back(Orvane::Bench::millisSince(start));
            if (round == 0) {
                for (int i = 0; i < kMonitorNotices; ++i) {
                    queue.clear();
                    const Clock::time_point made = Clock::now();
                    tree.newFile();
                    if (!queue.waitDequeue(5000)) state.SkipWithError("no notice");
                    notice.push_back(Orvane::Bench::millisSince(made));
                }
            }
            monitor.stop();
        }
        for (int round = 0; round < kMonitorRounds; ++round) {
            Orvane::Bench::InotifyWait tool(tree.dir.path(), "create,delete,move,modify");
            armTool.push_back(tool.armMs);
            if (round == 0) {
                for (int i = 0; i < kMonitorNotices; ++i) {
                    const Clock::time_point made = Clock::now();
                    const std::string path = tree.newFile();
                    while (tool.nextLine() != path) {
                    }
                    noticeTool.push_back(Orvane::Bench::millisSince(made));
                }
            }
        }
        state.SetIterationTime((Orvane::Bench::median(arm) + Orvane::Bench::median(armTool)) / 1e3);
        state.counters["arm_ms"] = Orvane::Bench::median(arm);
        state.counters["inotifywait_arm_ms"] = Orvane::Bench::median(armTool);
        state.counters["ratio_arm"] = Orvane::Bench::median(arm) / Orvane::Bench::median(armTool);
        state.counters["notice_p50_ms"] = Orvane::Bench::median(notice);
        state.counters["inotifywait_p50_ms"] = Orvane::Bench::median(noticeTool);
        state.counters["ratio_notice"] = Orvane::Bench::median(notice) /
                                         Orvane::Bench::median(noticeTool);
    }
}
BENCHMARK(BM_MonitorBesideInotifywait)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

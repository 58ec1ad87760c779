// "DirMonitorService" beside `inotifywait -r -m` (inotify-tools) on the same tree: a
// registered folder with 10,000 folders below it, the deepest ten levels down.
//
// - notice: from a file created in the deepest folder until a service registered for the
//   folder holds its "DIR_CHANGED_NOTIFICATION" (the monitor's thread, the main dispatcher),
//   beside until inotifywait prints the event. Aim: p50 at most 2x inotifywait's (50 files
//   each).
// - arm: from "REGISTER_FOLDER" until the registering service holds its first notice, which
//   goes out once the watch covers the tree, beside inotifywait's start until it reports
//   "Watches established." (medians of five).
//
// The tree is in a temporary folder (TMPDIR).
#include "BenchSupport.h"
#include "InotifyWait.h"
#include "CoreWinDirMonitorService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/Service.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using DirClock = std::chrono::steady_clock;

const int kDirNotices = 50;
const int kDirRounds = 5;

/// The tree: 999 folders of 9 folders each and a chain ten deep, 10,000 folders below the
/// root in all.
struct DirTree {
    DirTree()
    {
        Poco::File(dir.path()).createDirectories();
        for (int i = 0; i < 999; ++i) {
            const std::string branch = dir.path() + "/b" + std::to_string(i);
            for (int j = 0; j < 9; ++j)
                Poco::File(branch + "/c" + std::to_string(j)).createDirectories();
        }
        deepest = dir.path();
        for (int depth = 0; depth < 10; ++depth) deepest += "/l" + std::to_string(depth);
        Poco::File(deepest).createDirectories();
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

/// A service that counts its notices.
class NoticeCounter : public Orvane::System::Service {
public:
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher* dispatcher) override
    {
        registerWith(dispatcher);
        return true;
    }
    bool shutdown() override
    {
        unregisterFrom(Orvane::Dispatcher());
        return true;
    }
    void onMessage(const void*, Orvane::Data::MessagePtr&) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_count;
        _changed.notify_all();
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }
    /// Waits until more than `seen` notices arrived; false after five seconds.
    bool waitBeyond(int seen)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _count > seen; });
    }

private:
    const std::string _name = "BenchDirNotices";
    std::mutex _mutex;
    std::condition_variable _changed;
    int _count = 0;
};

void registerFolder(Orvane::Core::CoreWinDirMonitorService& monitor, const std::string& operation,
                    const std::string& folder)
{
    Orvane::Data::MessagePtr m =
        Orvane::Util::MessageUtil::createNewMessage("DirMonitorService", operation);
    (*m)["DirMonitorService"]["SERVICE_NAME"] = "BenchDirNotices";
    (*m)["DirMonitorService"]["FOLDER_NAME"] = folder;
    m->setAuthKey(Orvane::Util::MessageUtil::internalKey());
    monitor.onMessage(Orvane::Dispatcher(), m);
}

void BM_DirMonitorBesideInotifywait(benchmark::State& state)
{
    Poco::Logger::get("DirMonitorService").setLevel(Poco::Message::PRIO_ERROR);
    static DirTree tree;
    NoticeCounter notices;
    notices.startup(Orvane::Dispatcher());
    Orvane::Core::CoreWinDirMonitorService monitor;
    monitor.startup(Orvane::Dispatcher());
    for (auto _ : state) {
        std::vector<double> arm, armTool, notice, noticeTool;
        for (int round = 0; round < kDirRounds; ++round) {
            const int before = notices.count();
            const DirClock::time_point start = DirClock::now();
            registerFolder(monitor, "REGISTER_FOLDER", tree.dir.path());
            if (!notices.waitBeyond(before)) state.SkipWithError("no first notice");
            arm.push_back(Orvane::Bench::millisSince(start));
            if (round == 0) {
                for (int i = 0; i < kDirNotices; ++i) {
                    const int seen = notices.count();
                    const DirClock::time_point made = DirClock::now();
                    tree.newFile();
                    if (!notices.waitBeyond(seen)) state.SkipWithError("no notice");
                    notice.push_back(Orvane::Bench::millisSince(made));
                }
            }
            registerFolder(monitor, "UNREGISTER_FOLDER", tree.dir.path());
        }
        for (int round = 0; round < kDirRounds; ++round) {
            Orvane::Bench::InotifyWait tool(tree.dir.path(), "create,delete,move");
            armTool.push_back(tool.armMs);
            if (round == 0) {
                for (int i = 0; i < kDirNotices; ++i) {
                    const DirClock::time_point made = DirClock::now();
                    const std::string path = tree.newFile();
                    while (tool.nextLine() != path) {
                    }
                    noticeTool.push_back(Orvane::Bench::millisSince(made));
                }
            }
        }
        state.SetIterationTime(Orvane::Bench::median(notice) / 1e3);
        state.counters["notice_p50_ms"] = Orvane::Bench::median(notice);
        state.counters["inotifywait_p50_ms"] = Orvane::Bench::median(noticeTool);
        state.counters["ratio_notice"] = Orvane::Bench::median(notice) /
                                         Orvane::Bench::median(noticeTool);
        state.counters["arm_ms"] = Orvane::Bench::median(arm);
        state.counters["inotifywait_arm_ms"] = Orvane::Bench::median(armTool);
        state.counters["ratio_arm"] = Orvane::Bench::median(arm) / Orvane::Bench::median(armTool);
    }
    monitor.shutdown();
    notices.shutdown();
}
BENCHMARK(BM_DirMonitorBesideInotifywait)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// CompressFolderActivity on folders of 100 and 1,000 files of 200,000 bytes each (20 and
// 200 MB; half text, half already-compressed data), as a user runs it: in the process
// (start, wait), and as a whole process beside Info-ZIP's `zip -1 -r` (the same level) and
// `zip -6 -r` (its default) on the same folder, in the same iterations. Aim: at most 1.0x
// the time of `zip -1 -r`. The files are in the kernel's caches for every contender.
//
// Run with "--zip-folder FOLDER" the program packs FOLDER into FOLDER/Orvane_Zip_bench.zip
// with the activity and exits: that is the whole process measured.
#include "BenchSupport.h"
#include "orvane/activity/CompressFolderActivity.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;

const std::size_t fileSize = 200000;
const char* const archiveName = "Orvane_Zip_bench.zip";

/// Text that deflate shrinks about as it shrinks prose: words drawn from a small list.
std::string textFile(std::mt19937& random)
{
    static const char* const words[] = {"the",   "folder",   "archive", "of",     "a",
                                        "home",  "cloud",    "server",  "photos", "music",
                                        "and",   "files",    "shared",  "with",   "guests",
                                        "peers", "download", "browser", "sync",   "backup"};
    std::string text;
    text.reserve(fileSize + 16);
    while (text.size() < fileSize) {
        text += words[random() % (sizeof words / sizeof *words)];
        text += random() % 12 == 0 ? ".\n" : " ";
    }
    text.resize(fileSize);
    return text;
}

/// Bytes that deflate cannot shrink, as in photos, videos and archives.
std::string compressedFile(std::mt19937& random)
{
    std::string bytes(fileSize, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

/// A folder of `count` files, made once per count and read once so that it is cached;
/// removed at exit.
const std::string& cachedFolder(int count)
{
    static std::map<int, std::unique_ptr<Poco::TemporaryFile>> folders;
    static std::map<int, std::string> paths;
    auto found = paths.find(count);
    if (found != paths.end()) return found->second;
    folders[count].reset(new Poco::TemporaryFile);
    const std::string path = folders[count]->path();
    std::mt19937 random(8);
    Poco::File(path + "/text").createDirectories();
    Poco::File(path + "/media").createDirectories();
    for (int i = 0; i < count; ++i) {
        const bool text = i % 2 == 0;
        std::ofstream out(path + (text ? "/text/doc_" : "/media/clip_") + std::to_string(i) +
                              (text ? ".txt" : ".jpg"),
                          std::ios::binary);
        out << (text ? textFile(random) : compressedFile(random));
    }
    return paths[count] = path;
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Runs a program to its end in `folder`; false when it fails.
bool runProcess(const std::string& program, const std::vector<std::string>& args,
                const std::string& folder)
{
    Poco::ProcessHandle process = Poco::Process::launch(program, args, folder);
    return process.wait() == 0;
}

std::string self()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

/// Packs the folder with the activity; the archive's size, or -1.
int packWithActivity(const std::string& folder)
{
    Orvane::Util::CompressFolderActivity job(folder, archiveName);
    job.activity().start();
    job.activity().wait();
    return job.isComplete() ? job.getFileSize() : -1;
}

/// Info-ZIP's zip at `level` on the folder, writing its archive beside the folder.
bool packWithZip(const std::string& folder, const std::string& level)
{
    const std::string archive = folder + ".zip";
    const bool done = runProcess("zip", {level, "-r", "-q", archive, "."}, folder);
    Poco::File(archive).remove();
    return done;
}

// The activity in the process, as the local service runs it; `zip -1 -r` (a whole
// process) beside it in each iteration.
void BM_CompressFolderActivity(benchmark::State& state)
{
    const std::string& folder = cachedFolder(static_cast<int>(state.range(0)));
    std::vector<double> activity, zip1;
    for (auto _ : state) {
        int size = -1;
        const double took = secondsOf([&] { size = packWithActivity(folder); });
        if (size <= 0) state.SkipWithError("the activity failed");
        state.counters["archive_MB"] = size / 1e6;
        Poco::File(folder + "/" + archiveName).remove();
        state.SetIterationTime(took);
        activity.push_back(took);
        zip1.push_back(secondsOf([&] {
            if (!packWithZip(folder, "-1")) state.SkipWithError("zip failed");
        }));
    }
    state.counters["activity_ms"] = median(activity) * 1e3;
    state.counters["zip1_ms"] = median(zip1) * 1e3;
    state.counters["ratio_zip1"] = median(activity) / median(zip1);
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<int64_t>(fileSize));
}
BENCHMARK(BM_CompressFolderActivity)
    ->ArgName("files")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Whole processes: a program that packs the folder with the activity, `zip -1 -r` and
// `zip -6 -r`, taking turns in each iteration. The time shown is the activity's process.
void BM_WholeProcess(benchmark::State& state)
{
    const std::string& folder = cachedFolder(static_cast<int>(state.range(0)));
    const std::string program = self();
    std::vector<double> activity, zip1, zip6;
    for (auto _ : state) {
        const double took = secondsOf([&] {
            if (!runProcess(program, {"--zip-folder", folder}, folder))
                state.SkipWithError("the activity's process failed");
        });
        Poco::File(folder + "/" + archiveName).remove();
        state.SetIterationTime(took);
        activity.push_back(took);
        zip1.push_back(secondsOf([&] {
            if (!packWithZip(folder, "-1")) state.SkipWithError("zip -1 failed");
        }));
        zip6.push_back(secondsOf([&] {
            if (!packWithZip(folder, "-6")) state.SkipWithError("zip -6 failed");
        }));
    }
    state.counters["activity_ms"] = median(activity) * 1e3;
    state.counters["zip1_ms"] = median(zip1) * 1e3;
    state.counters["zip6_ms"] = median(zip6) * 1e3;
    state.counters["ratio_zip1"] = median(activity) / median(zip1);
    state.counters["ratio_zip6"] = median(activity) / median(zip6);
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<int64_t>(fileSize));
}
BENCHMARK(BM_WholeProcess)
    ->ArgName("files")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--zip-folder") == 0)
        return packWithActivity(argv[2]) > 0 ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The file-sharing plug-in's folder zipper on a share of 1,000 photos, the wait of a guest's
// zip download, beside Info-ZIP's `zip -1 -r` (the same level) on the same folder, taking
// turns in each iteration. Aim: at most 1.0x the time of `zip -1 -r`. The photos are 500,000
// bytes of incompressible data each (as JPEG data is), 500 MB in all: the zipper packs at
// most 524,288,000 bytes, so a share of 1 GB is refused. The files are in the kernel's
// caches for both; the archive passes `unzip -t`.
#include "BenchSupport.h"
#include "PorticoCompressFolderActivity.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <istream>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::ratioSpread;

const int kZipPhotos = 1000;
const std::size_t kZipPhotoSize = 500000;
const char* const kZipArchive = "Orvane_Portico_bench.zip";

/// The share, made once and read once so that it is cached; removed at exit.
const std::string& zipShare()
{
    static Poco::TemporaryFile folder;
    static std::string path;
    if (!path.empty()) return path;
    path = folder.path();
    Poco::File(path + "/2024").createDirectories();
    std::mt19937 random(16);
    std::string bytes(kZipPhotoSize, '\0');
    for (int i = 0; i < kZipPhotos; ++i) {
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(path + "/2024/IMG_" + std::to_string(1000 + i) + ".jpg", std::ios::binary)
            << bytes;
    }
    return path;
}

double zipSeconds(const std::function<bool()>& work, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool zipWithInfoZip(const std::string& folder)
{
    const std::string archive = folder + ".zip";
    Poco::ProcessHandle process =
        Poco::Process::launch("zip", {"-1", "-r", "-q", archive, "."}, folder);
    const bool done = process.wait() == 0;
    Poco::File(archive).remove();
    return done;
}

bool zipWithPlugIn(const std::string& folder, bool check)
{
    Orvane::Portico::CompressFolderActivity job(folder, kZipArchive);
    job.activity().start();
    job.activity().join();
    const std::string archive = folder + "/" + kZipArchive;
    bool done = job.isComplete() && job.getFileSize() > 0;
    if (done && check) {
        Poco::Pipe out;
        Poco::ProcessHandle test =
            Poco::Process::launch("unzip", {"-tq", archive}, nullptr, &out, nullptr);
        Poco::PipeInputStream drain(out);
        std::string line;
        while (std::getline(drain, line)) {
        }
        done = test.wait() == 0;
    }
    Poco::File(archive).remove();
    return done;
}

void BM_PorticoZipBesideZip1(benchmark::State& state)
{
    const std::string& folder = zipShare();
    std::vector<double> ours, theirs;
    bool ok = zipWithPlugIn(folder, true);  // warms the caches, checks the archive
    if (!ok) state.SkipWithError("the zipper failed, or unzip -t found errors");
    for (auto _ : state) {
        if (!ok) break;
        const double took = zipSeconds([&] { return zipWithPlugIn(folder, false); }, ok);
        state.SetIterationTime(took);
        ours.push_back(took);
        theirs.push_back(zipSeconds([&] { return zipWithInfoZip(folder); }, ok));
        if (!ok) state.SkipWithError("a zip failed");
    }
    state.counters["portico_ms"] = median(ours) * 1e3;
    state.counters["zip1_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = median(ours) / median(theirs);
    const auto spread = ratioSpread(ours, theirs);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}
BENCHMARK(BM_PorticoZipBesideZip1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

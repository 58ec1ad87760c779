// CompressFolderActivity on a folder of 1,000 files, 200 MB in all (half text, half
// already-compressed data), against `zip -1 -r` on the same folder (aim: within 1.5x of
// zip's time). The files are in the kernel's caches for both.
#include "orvane/activity/CompressFolderActivity.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>

namespace {

const int fileCount = 1000;
const std::size_t fileSize = 200000;  // 1,000 x 200,000 bytes = 200 MB

/// Text that deflate shrinks about as it shrinks prose: words drawn from a small list.
std::string textFile(std::mt19937& random)
{
    static const char* const words[] = {"the", "folder", "archive", "of", "a", "home",
                                        "cloud", "server", "photos", "music", "and",
                                        "files", "shared", "with", "guests", "peers",
                                        "download", "browser", "sync", "backup"};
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

// The folder, made once and read once so that it is cached; removed at exit.
const std::string& cachedFolder()
{
    static Poco::TemporaryFile folder;
    static const std::string path = [] {
        std::mt19937 random(8);
        Poco::File(folder.path() + "/text").createDirectories();
        Poco::File(folder.path() + "/media").createDirectories();
        for (int i = 0; i < fileCount; ++i) {
            const bool text = i % 2 == 0;
            std::ofstream out(folder.path() + (text ? "/text/doc_" : "/media/clip_") +
                              std::to_string(i) + (text ? ".txt" : ".jpg"),
                              std::ios::binary);
            out << (text ? textFile(random) : compressedFile(random));
        }
        return folder.path();
    }();
    return path;
}

void BM_CompressFolderActivity(benchmark::State& state)
{
    const std::string& path = cachedFolder();
    for (auto _ : state) {
        Orvane::Util::CompressFolderActivity job(path, "Orvane_Zip_bench.zip");
        job.activity().start();
        job.activity().wait();
        if (!job.isComplete() || job.getFileSize() <= 0) state.SkipWithError("zip failed");
        state.counters["archive_MB"] = job.getFileSize() / 1e6;
        Poco::File(job.getFullPathToZip()).remove();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileCount * fileSize));
}
BENCHMARK(BM_CompressFolderActivity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The yardstick: Info-ZIP's zip at its fastest level, writing outside the folder.
void BM_zipTool(benchmark::State& state)
{
    const std::string& path = cachedFolder();
    const std::string archive = path + ".zip";
    for (auto _ : state) {
        Poco::ProcessHandle process =
            Poco::Process::launch("zip", {"-1", "-r", "-q", archive, "."}, path);
        if (process.wait() != 0) state.SkipWithError("zip failed");
        state.counters["archive_MB"] = static_cast<double>(Poco::File(archive).getSize()) / 1e6;
        Poco::File(archive).remove();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileCount * fileSize));
}
BENCHMARK(BM_zipTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

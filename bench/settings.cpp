// The cost of one settings write ("configex.xml" with its 21 keys, saved through ConfigEx::save
// and the whole-file helper), beside two peers writing the same bytes in the same run:
// a temporary file renamed over the target without any sync, and the same with an fsync of
// the file before the rename and of the folder after it. The ratios say what durability and
// the helper cost. The files live in a folder below the working folder: run the bench from a
// folder on a real disk (syncs on a memory file system cost nothing).
#include "orvane/settings/ConfigEx.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

/// A fresh folder below the working folder, removed at exit.
const std::string& folder()
{
    static Poco::TemporaryFile dir(Poco::Path::current());
    static bool made = [] {
        Poco::File(dir.path()).createDirectories();
        return true;
    }();
    (void)made;
    return dir.path();
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

/// The peer: `bytes` written to a temporary file beside `path` and renamed over it.
void plainReplace(const std::string& path, const std::string& bytes, bool sync)
{
    const std::string temporary = path + ".peer";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (sync) syncPath(temporary, O_RDONLY);
    ::rename(temporary.c_str(), path.c_str());
    if (sync) syncPath(folder(), O_RDONLY | O_DIRECTORY);
}

double microsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

/// Each iteration saves the settings once and lets both peers write the same bytes once, in
/// turn, so that all three see the same disk.
void BM_SettingsSave(benchmark::State& state)
{
    Orvane::Misc::ConfigEx config;
    config.init(folder(), -1, -1);
    const std::string bytes = readAll(config.filePath());
    const std::string peerPath = folder() + "/peer.xml";
    double saveTotal = 0, unsyncedTotal = 0, syncedTotal = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!config.save()) state.SkipWithError("save failed");
        const double save = microsSince(start);
        saveTotal += save;
        state.SetIterationTime(save / 1e6);

        start = std::chrono::steady_clock::now();
        plainReplace(peerPath, bytes, false);
        unsyncedTotal += microsSince(start);
        start = std::chrono::steady_clock::now();
        plainReplace(peerPath, bytes, true);
        syncedTotal += microsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_us"] = saveTotal / n;
    state.counters["peer_unsynced_us"] = unsyncedTotal / n;
    state.counters["peer_synced_us"] = syncedTotal / n;
    state.counters["ratio_to_unsynced"] = saveTotal / unsyncedTotal;
    state.counters["ratio_to_synced"] = saveTotal / syncedTotal;
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SettingsSave)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

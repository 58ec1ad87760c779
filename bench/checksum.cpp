// File digests over a 256 MiB file held in the page cache: getFileCRC (aim: at least
// 1 GB/s) and getMD5FileChecksum (aim: at least what md5sum does on the same file, which
// is measured beside them).
#include "orvane/util/Checksum.h"

#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::int64_t fileSize = 256LL * 1024 * 1024;

// The test file, written once and read once so that it is cached; removed at exit.
const std::string& cachedFile()
{
    static Poco::TemporaryFile file;
    static const std::string path = [] {
        std::vector<char> chunk(1 << 20);
        std::uint32_t x = 2463534242u;
        std::ofstream out(file.path(), std::ios::binary);
        for (std::int64_t done = 0; done < fileSize;
             done += static_cast<std::int64_t>(chunk.size())) {
            for (auto& c : chunk) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        out.close();
        std::ifstream in(file.path(), std::ios::binary);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
        return file.path();
    }();
    return path;
}

void BM_getFileCRC(benchmark::State& state)
{
    const std::string& path = cachedFile();
    std::string crc;
    for (auto _ : state) {
        if (!Orvane::Util::getFileCRC(path, crc)) state.SkipWithError("getFileCRC failed");
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
BENCHMARK(BM_getFileCRC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_getMD5FileChecksum(benchmark::State& state)
{
    const std::string& path = cachedFile();
    std::string md5;
    for (auto _ : state) {
        if (!Orvane::Util::getMD5FileChecksum(path, md5))
            state.SkipWithError("getMD5FileChecksum failed");
        benchmark::DoNotOptimize(md5);
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
BENCHMARK(BM_getMD5FileChecksum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The yardstick: coreutils' md5sum on the same cached file (its output discarded).
void BM_md5sumTool(benchmark::State& state)
{
    const std::string& path = cachedFile();
    for (auto _ : state) {
        Poco::Pipe output;
        Poco::ProcessHandle process =
            Poco::Process::launch("md5sum", {path}, nullptr, &output, nullptr);
        output.close(Poco::Pipe::CLOSE_WRITE);
        if (process.wait() != 0) state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
BENCHMARK(BM_md5sumTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

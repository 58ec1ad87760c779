// getFileListXML on a folder of 10,000 files, one page of 50 entries, the folder's entries in
// the kernel's caches (aim: under 30 ms). `ls -l` on the same folder is measured beside it as
// the yardstick, and the last page to show that the page's place costs nothing extra.
#include "BenchSupport.h"
#include "orvane/listing/FileListing.h"

#include <Poco/File.h>
#include <Poco/NullStream.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

const int fileCount = 10000;

void listPage(benchmark::State& state, int start)
{
    const std::string& path = Orvane::Bench::cachedPhotoFolder();
    for (auto _ : state) {
        std::string xml = Orvane::Util::getFileListXML(path, start, 50, "", "");
        if (xml.find("<total>10000</total>") == std::string::npos)
            state.SkipWithError("unexpected listing");
        benchmark::DoNotOptimize(xml);
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}

void BM_getFileListXML_firstPage(benchmark::State& state) { listPage(state, 0); }
BENCHMARK(BM_getFileListXML_firstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_getFileListXML_lastPage(benchmark::State& state) { listPage(state, fileCount - 50); }
BENCHMARK(BM_getFileListXML_lastPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: coreutils' ls -l on the same folder, its output read and discarded.
void BM_lsTool(benchmark::State& state)
{
    const std::string& path = Orvane::Bench::cachedPhotoFolder();
    for (auto _ : state) {
        Poco::Pipe output;
        Poco::ProcessHandle process =
            Poco::Process::launch("ls", {"-l", path}, nullptr, &output, nullptr);
        Poco::PipeInputStream in(output);
        Poco::NullOutputStream sink;
        Poco::StreamCopier::copyStream(in, sink);
        if (process.wait() != 0) state.SkipWithError("ls failed");
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}
BENCHMARK(BM_lsTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

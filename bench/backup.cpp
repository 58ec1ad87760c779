// The data root's backup and its size through the running program's web server (GET of
// "/core/startapprootbackup", "/core/getapprootbackupstatus" and "/core/getapprootsize" with
// the owner's login cookies), each beside the tool a user would compare it with, in
// alternating rounds of one run. The data root holds, besides what the program keeps there,
// 10,000 files of 100 KiB in 100 folders (about 1 GB). Everything runs on the cores the
// benchmark was started on (start it with taskset).
//   BM_Backup: "startapprootbackup" into a fresh folder, then the status every 5 ms until it
//   answers 0, beside `cp -a` of the same tree; seconds and the ratio ours / cp. Aim: at
//   most 1.2.
//   BM_Size: "getapprootsize" beside `du -sb` of the tree; milliseconds and the ratio
//   ours / du. Aim: at most 2.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/OrvaneServer.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Process.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::Bench::median;

const int kFolders = 100;
const int kFilesPerFolder = 100;
const std::size_t kFileBytes = 100 * 1024;

/// Lays the tree into the data root: distinct bytes in every file.
void layOut(const std::string& dataRoot)
{
    std::string bytes(kFileBytes, '\0');
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = dataRoot + "/bench/" + std::to_string(f);
        Poco::File(folder).createDirectories();
        for (int i = 0; i < kFilesPerFolder; ++i) {
            for (std::size_t b = 0; b < bytes.size(); b += 64)
                bytes[b] = static_cast<char>(f * 131 + i * 7 + b);
            std::ofstream(folder + "/" + std::to_string(i) + ".bin", std::ios::binary) << bytes;
        }
    }
}

void run(const std::string& program, const std::vector<std::string>& args)
{
    if (Poco::Process::launch(program, args).wait() != 0)
        throw std::runtime_error(program + " failed");
}

class Setup {
public:
    Setup()
    {
        Orvane::Test::OrvaneServer::Options options;
        options.beforeStart = [](const std::string& dataRoot, const std::string&) {
            layOut(dataRoot);
        };
        _server.reset(new Orvane::Test::OrvaneServer(options));
        _server->createAndLogIn("bench", "bench-pass1", "bench@example.com");
        _cookie = _server->cookieHeader();
    }

    /// The body of a GET of "/core/" + the target.
    std::string get(const std::string& target)
    {
        Poco::Net::HTTPResponse response;
        std::ostringstream body;
        Orvane::Bench::getOnNewConnection(_server->url("/core/" + target), _cookie, response, body);
        if (response.getStatus() != 200) throw std::runtime_error(target + " failed");
        return body.str();
    }
    static bool hasResult(const std::string& reply, char result)
    {
        return reply.find(std::string("<result>") + result + "</result>") != std::string::npos;
    }

    const std::string& dataRoot() const { return _server->dataRoot(); }
    Orvane::Test::TempDir copies;

private:
    std::unique_ptr<Orvane::Test::OrvaneServer> _server;
    std::string _cookie;
};

Setup& setup()
{
    static Setup made;
    return made;
}

void BM_Backup(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> ours, theirs;
    int round = 0;
    for (auto _ : state) {
        const std::string mine = s.copies.file("ours" + std::to_string(round));
        const std::string cp = s.copies.file("cp" + std::to_string(round));
        ++round;
        Poco::File(mine).createDirectories();
        auto start = std::chrono::steady_clock::now();
        std::string encoded;
        Poco::URI::encode(mine, "&=+?#", encoded);
        if (!Setup::hasResult(s.get("startapprootbackup?foldername=" + encoded), '1')) {
            state.SkipWithError("the backup did not start");
            break;
        }
        while (!Setup::hasResult(s.get("getapprootbackupstatus"), '0'))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ours.push_back(Orvane::Bench::millisSince(start) / 1000);

        start = std::chrono::steady_clock::now();
        run("cp", {"-a", s.dataRoot(), cp});
        theirs.push_back(Orvane::Bench::millisSince(start) / 1000);
        state.SetIterationTime(ours.back());
        run("rm", {"-rf", mine, cp});
    }
    state.counters["ours_s"] = median(ours);
    state.counters["cp_s"] = median(theirs);
    state.counters["ratio"] = median(theirs) > 0 ? median(ours) / median(theirs) : 0;
}
BENCHMARK(BM_Backup)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Size(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (s.get("getapprootsize").find("<size>") == std::string::npos) {
            state.SkipWithError("no size");
            break;
        }
        ours.push_back(Orvane::Bench::millisSince(start));
        start = std::chrono::steady_clock::now();
        run("sh", {"-c", "du -sb \"$0\" > /dev/null", s.dataRoot()});
        theirs.push_back(Orvane::Bench::millisSince(start));
        state.SetIterationTime(ours.back() / 1000);
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["du_ms"] = median(theirs);
    state.counters["ratio"] = median(theirs) > 0 ? median(ours) / median(theirs) : 0;
}
BENCHMARK(BM_Size)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

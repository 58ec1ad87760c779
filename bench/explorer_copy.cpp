// The explorer's background copy through the running program's web server ("copyfile", then
// "copyfilestatus" every 5 ms until it answers 0, POSTs with the owner's login cookies),
// beside `cp -a` of the same folder on the same disk, in alternating rounds of one run with a
// warm cache. The folder holds 10,000 files of 1 KiB to 1 MiB (sizes spread evenly on a
// logarithmic scale, about 1.5 GB) in 100 sub-folders. Start it with taskset.
//   BM_ExplorerCopy: seconds of each, files/s and MB/s of ours, and the ratio ours / cp.
//   Aim: at most 1.5.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "support/OrvaneServer.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::Bench::median;

const int kCopyFolders = 100;
const int kCopyFilesPerFolder = 100;

/// Lays out the source tree; its total size in bytes.
long long layOutCopySource(const std::string& root)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> exponent(10.0, 20.0);  // 1 KiB .. 1 MiB
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
    long long total = 0;
    for (int f = 0; f < kCopyFolders; ++f) {
        const std::string folder = root + "/" + std::to_string(f);
        Poco::File(folder).createDirectories();
        for (int i = 0; i < kCopyFilesPerFolder; ++i) {
            const std::size_t size = static_cast<std::size_t>(std::pow(2.0, exponent(random)));
            bytes[0] = static_cast<char>(f);
            bytes[1] = static_cast<char>(i);
            std::ofstream(folder + "/" + std::to_string(i) + ".bin", std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(size));
            total += static_cast<long long>(size);
        }
    }
    return total;
}

void runCopyTool(const std::string& program, const std::vector<std::string>& args)
{
    if (Poco::Process::launch(program, args).wait() != 0)
        throw std::runtime_error(program + " failed");
}

class CopySetup {
public:
    CopySetup()
    {
        Orvane::Test::OrvaneServer::Options options;
        for (const char* file : {"explorer.so", "manifest.xml", "translations.zip"})
            options.programFiles[Orvane::Test::buildPath("ORVANE_EXPLORER_DIR") + "/" + file] =
                std::string("plugins/explorer/") + file;
        _server.reset(new Orvane::Test::OrvaneServer(options));
        _server->createAndLogIn("bench", "bench-pass1", "bench@example.com");
        _cookie = _server->cookieHeader();
        bytes = layOutCopySource(work.file("source"));
    }

    /// The result of a POST of the form to "/app/explorer/" + the operation.
    char command(const std::string& operation, const std::string& form)
    {
        const Poco::URI uri(_server->url("/app/explorer/" + operation));
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPRequest request("POST", uri.getPathAndQuery(), "HTTP/1.1");
        request.set("Cookie", _cookie);
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(form.size()));
        session.sendRequest(request) << form;
        Poco::Net::HTTPResponse response;
        std::ostringstream body;
        Poco::StreamCopier::copyStream(session.receiveResponse(response), body);
        const std::string text = body.str();
        const std::string::size_type at = text.find("<result>");
        if (response.getStatus() != 200 || at == std::string::npos)
            throw std::runtime_error(operation + " failed: " + text);
        return text[at + 8];
    }
    static std::string encoded(const std::string& text)
    {
        std::string out;
        Poco::URI::encode(text, "&=+?#", out);
        return out;
    }

    Orvane::Test::TempDir work;
    long long bytes = 0;

private:
    std::unique_ptr<Orvane::Test::OrvaneServer> _server;
    std::string _cookie;
};

CopySetup& copySetup()
{
    static CopySetup made;
    return made;
}

void BM_ExplorerCopy(benchmark::State& state)
{
    CopySetup& s = copySetup();
    // A warm cache: the tree is read once before the first round.
    runCopyTool("sh", {"-c", "cat \"$0\"/*/* > /dev/null", s.work.file("source")});
    std::vector<double> ours, theirs;
    int round = 0;
    for (auto _ : state) {
        const std::string mine = s.work.file("ours" + std::to_string(round));
        const std::string cp = s.work.file("cp" + std::to_string(round));
        ++round;
        Poco::File(mine).createDirectories();
        auto start = std::chrono::steady_clock::now();
        if (s.command("copyfile", "path=" + CopySetup::encoded(s.work.path()) +
                                      "&name=source&copyto=" + CopySetup::encoded(mine)) != '1') {
            state.SkipWithError("the copy did not start");
            break;
        }
        while (s.command("copyfilestatus", "") != '0')
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ours.push_back(Orvane::Bench::millisSince(start) / 1000);

        start = std::chrono::steady_clock::now();
        runCopyTool("cp", {"-a", s.work.file("source"), cp});
        theirs.push_back(Orvane::Bench::millisSince(start) / 1000);
        state.SetIterationTime(ours.back());
        runCopyTool("rm", {"-rf", mine, cp});
    }
    const double seconds = median(ours);
    state.counters["ours_s"] = seconds;
    state.counters["cp_s"] = median(theirs);
    state.counters["files_per_s"] = seconds > 0 ? kCopyFolders * kCopyFilesPerFolder / seconds : 0;
    state.counters["MBps"] = seconds > 0 ? static_cast<double>(s.bytes) / 1e6 / seconds : 0;
    state.counters["ratio"] = median(theirs) > 0 ? seconds / median(theirs) : 0;
}
BENCHMARK(BM_ExplorerCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

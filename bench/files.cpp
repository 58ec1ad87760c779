// The web server's file answers and interface members beside nginx, in the same run.
//
// One folder serves both: the Poco server of the core plug-in's handlers (sendFileResponse
// for files, the interface archives for "/ui/") and nginx from a configuration written here
// (another loopback port, keep-alive off, gzip_static for the interface). Both servers run on
// cores 0 and 1; the clients (curl, wrk) on the other cores. The page cache is warm.
//   BM_LargeFile: a 1 GiB file fetched whole with curl; MB/s of each. Aim: ratio >= 0.9.
//   BM_RangeStart: a range from 900 MiB; time to the first body byte. Aim: < 50 ms.
//   BM_UIMember: a 10 KiB pre-compressed member, 8 clients of wrk, "Connection: close";
//   requests per second of each. Aim: >= 5,000 for ours.
#include "BenchSupport.h"
#include "NginxServer.h"
#include "UIArchiveSet.h"
#include "files/FileSending.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::clientCores;
using Orvane::Bench::median;
using Orvane::Bench::run;

const std::int64_t LARGE = 1LL << 30;
const std::int64_t RANGE_START = 900LL << 20;

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    Handler(const std::string& root, Orvane::Core::UIArchiveSet& archives)
        : _root(root), _archives(archives)
    {
    }
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        const std::string& uri = request.getURI();
        if (uri.compare(0, 4, "/ui/") == 0)
            Orvane::Core::serveUIFrom(_archives, request, response);
        else
            Orvane::Core::sendFileResponse(request, response, _root + uri,
                                           "application/octet-stream", "", "", "");
    }

private:
    const std::string& _root;
    Orvane::Core::UIArchiveSet& _archives;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Factory(const std::string& root, Orvane::Core::UIArchiveSet& archives)
        : _root(root), _archives(archives)
    {
    }
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(_root, _archives);
    }

private:
    const std::string& _root;
    Orvane::Core::UIArchiveSet& _archives;
};

/// The served folder, both servers, made on first use and stopped at exit.
class Setup {
public:
    Setup()
    {
        Orvane::Bench::pinToServerCores();
        _root = _folder.path();
        Poco::File(_root + "/ui/core").createDirectories();

        // 1 GiB of bytes that do not repeat within a block of 1 MiB.
        {
            std::string block(1 << 20, '\0');
            std::mt19937 random(3);
            for (char& c : block) c = static_cast<char>(random());
            std::ofstream out(_root + "/large.bin", std::ios::binary);
            for (std::int64_t i = 0; i < LARGE / static_cast<std::int64_t>(block.size()); ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // A script member whose gzip form is about 10 KiB.
        {
            std::mt19937 random(4);
            std::string script;
            while (script.size() < 24000) {
                script += "var v" + std::to_string(random() % 100000) + " = \"" +
                          std::to_string(random()) + "\";\n";
            }
            std::ofstream(_root + "/ui/core/app.js", std::ios::binary) << script;
            run("gzip", {"-k", "-n", "-9", "-f", _root + "/ui/core/app.js"});
            run("zip", {"-q", "-j", _root + "/core.zip", _root + "/ui/core/app.js.gz"});
            _memberBytes =
                static_cast<std::int64_t>(Poco::File(_root + "/ui/core/app.js.gz").getSize());
        }
        run("dd", {"if=" + _root + "/large.bin", "of=/dev/null", "bs=1M", "status=none"});

        _archives.reset(new Orvane::Core::UIArchiveSet(
            [](const std::string&) { return std::string(); }, _root));
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(15);
        params->setMaxQueued(25);
        params->setKeepAlive(false);
        _server.reset(new Poco::Net::HTTPServer(new Factory(_root, *_archives), socket, params));
        _server->start();
        _ourPort = socket.address().port();

        _nginx.reset(new Orvane::Bench::NginxServer(_root, _root + "/nginx",
                                                    "location /ui/ { gzip_static on; }"));
    }
    ~Setup()
    {
        _nginx.reset();
        if (_server) _server->stopAll(true);
    }

    std::string ours(const std::string& target) const { return url(_ourPort, target); }
    std::string nginx(const std::string& target) const { return _nginx->url(target); }
    std::int64_t memberBytes() const { return _memberBytes; }

private:
    static std::string url(unsigned short port, const std::string& target)
    {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }

    Poco::TemporaryFile _folder;
    std::string _root;
    std::int64_t _memberBytes = 0;
    std::unique_ptr<Orvane::Core::UIArchiveSet> _archives;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    std::unique_ptr<Orvane::Bench::NginxServer> _nginx;
    unsigned short _ourPort = 0;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// curl's figures for one fetch: bytes per second and seconds to the first body byte.
std::pair<double, double> fetch(const std::string& url, const std::string& range = "")
{
    std::vector<std::string> args = {
        "-c", clientCores(), "curl", "-s",
        "-o", "/dev/null",   "-w",   "%{speed_download} %{time_starttransfer} %{size_download}"};
    if (!range.empty()) {
        args.push_back("-r");
        args.push_back(range);
    }
    args.push_back(url);
    std::istringstream figures(run("taskset", args));
    double speed = 0, start = 0, size = 0;
    figures >> speed >> start >> size;
    return {size > 0 ? speed : 0, start};
}

void BM_LargeFile(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> ours, nginx;
    for (auto _ : state) {
        ours.push_back(fetch(s.ours("/large.bin")).first / 1e6);
        nginx.push_back(fetch(s.nginx("/large.bin")).first / 1e6);
        state.SetIterationTime(LARGE / 1e6 / std::max(ours.back(), 1.0));
        if (ours.back() == 0 || nginx.back() == 0) state.SkipWithError("a fetch failed");
    }
    state.counters["ours_MBps"] = median(ours);
    state.counters["nginx_MBps"] = median(nginx);
    state.counters["ratio"] = median(ours) / median(nginx);
}
BENCHMARK(BM_LargeFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RangeStart(benchmark::State& state)
{
    Setup& s = setup();
    const std::string range = std::to_string(RANGE_START) + "-";
    std::vector<double> ours, nginx;
    for (auto _ : state) {
        ours.push_back(fetch(s.ours("/large.bin"), range).second * 1e3);
        nginx.push_back(fetch(s.nginx("/large.bin"), range).second * 1e3);
        state.SetIterationTime(ours.back() / 1e3);
    }
    state.counters["ours_first_byte_ms"] = median(ours);
    state.counters["nginx_first_byte_ms"] = median(nginx);
}
BENCHMARK(BM_RangeStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

/// wrk's requests per second for 8 clients, each request on a new connection.
double requestsPerSecond(const std::string& url)
{
    return Orvane::Bench::runWrk(url, {"-H", "Accept-Encoding: gzip"}).requestsPerSecond;
}

void BM_UIMember(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> ours, nginx;
    for (auto _ : state) {
        ours.push_back(requestsPerSecond(s.ours("/ui/core/app.js")));
        nginx.push_back(requestsPerSecond(s.nginx("/ui/core/app.js")));
        state.SetIterationTime(1.0 / std::max(ours.back(), 1.0));
        if (ours.back() == 0 || nginx.back() == 0) state.SkipWithError("wrk failed");
    }
    state.counters["member_bytes"] = static_cast<double>(s.memberBytes());
    state.counters["ours_rps"] = median(ours);
    state.counters["nginx_rps"] = median(nginx);
    state.counters["ratio"] = median(ours) / median(nginx);
}
BENCHMARK(BM_UIMember)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

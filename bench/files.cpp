// The web server's file answers and interface members beside nginx, in the same run.
//
// One folder serves all: the Poco server of the core plug-in's handlers (sendFileResponse
// for files, the interface archives for "/ui/"), nginx from a configuration written here
// (another loopback port, keep-alive off, gzip_static for the interface) and, where the
// tests are built, the running program (with the WebDAV plug-in's stand-in) reached as a
// user reaches it: "/core/downloadfile" with the owner's cookies and WebDAV's drive GET with
// Basic credentials. The servers run on two cores of their own; the clients (curl, wrk,
// Python) on the other cores. The page cache is warm; each round fetches from ours, then from
// nginx.
//   BM_LargeFile: a 1 GiB file fetched whole with curl; MB/s of each. Aim: ratio >= 0.9.
//   BM_RangeStart: a range from 900 MiB to the end; time to the first body byte.
//   BM_ProgramDownload, BM_ProgramDriveGet: BM_LargeFile through the running program.
//   Aim: ratio >= 0.9 on both.
//   BM_ProgramRangeStart: BM_RangeStart through "/core/downloadfile". Aim: ratio <= 2.
//   BM_UIMember: a 10 KiB pre-compressed member, 8 clients of wrk, "Connection: close";
//   requests per second of each. Aim: >= 5,000 for ours.
#ifdef ORVANE_BENCH_PROGRAM
#define ORVANE_NO_GTEST
#include "support/OrvaneServer.h"
#endif

#include "BenchSupport.h"
#include "NginxServer.h"
#include "UIArchiveSet.h"
#include "files/FileSending.h"

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/SHA1Engine.h>
#include <Poco/URI.h>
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
/// The owner's WebDAV password; the profile keeps its SHA-1 hex, as the interface sends it.
const char* const PASSWORD = "bench-files-pass";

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
#ifdef ORVANE_BENCH_PROGRAM
        Orvane::Test::OrvaneServer::Options options;
        options.programFiles[Orvane::Test::buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
        _program.reset(new Orvane::Test::OrvaneServer(options));
        Poco::SHA1Engine sha1;
        sha1.update(PASSWORD);
        _program->createAndLogIn("benchfiles", Poco::DigestEngine::digestToHex(sha1.digest()),
                                 "benchfiles@example.com");
        _cookie = "Cookie: " + _program->cookieHeader();
#endif
    }
    ~Setup()
    {
#ifdef ORVANE_BENCH_PROGRAM
        _program.reset();
#endif
        _nginx.reset();
        if (_server) _server->stopAll(true);
    }

    std::string ours(const std::string& target) const { return url(_ourPort, target); }
    std::string nginx(const std::string& target) const { return _nginx->url(target); }
    std::int64_t memberBytes() const { return _memberBytes; }
#ifdef ORVANE_BENCH_PROGRAM
    /// The running program's download command for the served folder's `name`.
    std::string download(const std::string& name) const
    {
        std::string path;
        Poco::URI::encode(_root + "/" + name, "!#$&'()*+,/:;=?@[]%\"<> ", path);
        return _program->url("/core/downloadfile?filepath=" + path + "&filename=" + name);
    }
    /// The running program's WebDAV drive path of the served folder's `name`.
    std::string drive(const std::string& name) const
    {
        return _program->url("/Drive_root" + _root + "/" + name);
    }
    /// The owner's login cookies as a header line.
    const std::string& cookie() const { return _cookie; }
#endif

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
#ifdef ORVANE_BENCH_PROGRAM
    std::unique_ptr<Orvane::Test::OrvaneServer> _program;
    std::string _cookie;
#endif
    unsigned short _ourPort = 0;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// curl's bytes per second for one whole fetch, with the header lines `headers`; 0 when it
/// failed or the body was short.
double bytesPerSecond(const std::string& url, const std::vector<std::string>& headers = {})
{
    std::vector<std::string> args = {
        "-c", clientCores(), "curl", "-s",
        "-o", "/dev/null",   "-w",   "%{speed_download} %{size_download}"};
    for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
    args.push_back(url);
    std::istringstream figures(run("taskset", args));
    double speed = 0, size = 0;
    figures >> speed >> size;
    return size == LARGE ? speed : 0;
}

/// Milliseconds from the connection's start to the first byte of the body of a GET of `url`
/// for "Range: bytes=`first`-", the head skipped (Python on the clients' cores); -1 when no
/// body byte came.
double firstBodyByte(const std::string& url, std::int64_t first,
                     const std::vector<std::string>& headers = {})
{
    static const char* const script = R"(
import socket, sys, time, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
head = 'GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=%s-\r\nConnection: close\r\n' % (
    url.path + ('?' + url.query if url.query else ''), url.netloc, sys.argv[2])
head += ''.join(h + '\r\n' for h in sys.argv[3:]) + '\r\n'
start = time.perf_counter()
s = socket.create_connection((url.hostname, url.port))
s.sendall(head.encode())
got = b''
while True:
    chunk = s.recv(65536)
    if not chunk:
        print(-1); sys.exit()
    got += chunk
    end = got.find(b'\r\n\r\n')
    if end != -1 and len(got) > end + 4:
        break
print((time.perf_counter() - start) * 1e3)
)";
    std::vector<std::string> args = {"-c", clientCores(),        "python3", "-c", script,
                                     url,  std::to_string(first)};
    args.insert(args.end(), headers.begin(), headers.end());
    std::istringstream figures(run("taskset", args));
    double millis = -1;
    figures >> millis;
    return millis;
}

/// Alternating whole fetches of the large file from `ours` (with `headers`) and nginx: the
/// medians of each in MB/s and their ratio.
void compareLargeFile(benchmark::State& state, const std::string& ours,
                      const std::vector<std::string>& headers = {})
{
    Setup& s = setup();
    std::vector<double> mine, nginx;
    for (auto _ : state) {
        mine.push_back(bytesPerSecond(ours, headers) / 1e6);
        nginx.push_back(bytesPerSecond(s.nginx("/large.bin")) / 1e6);
        state.SetIterationTime(LARGE / 1e6 / std::max(mine.back(), 1.0));
        if (mine.back() == 0 || nginx.back() == 0) state.SkipWithError("a fetch failed");
    }
    state.counters["ours_MBps"] = median(mine);
    state.counters["nginx_MBps"] = median(nginx);
    state.counters["ratio"] = median(mine) / median(nginx);
    const std::pair<double, double> spread = Orvane::Bench::ratioSpread(mine, nginx);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}

/// Alternating first-byte times of a range from 900 MiB from `ours` and nginx.
void compareRangeStart(benchmark::State& state, const std::string& ours,
                       const std::vector<std::string>& headers = {})
{
    Setup& s = setup();
    std::vector<double> mine, nginx;
    for (auto _ : state) {
        mine.push_back(firstBodyByte(ours, RANGE_START, headers));
        nginx.push_back(firstBodyByte(s.nginx("/large.bin"), RANGE_START));
        state.SetIterationTime(std::max(mine.back(), 0.0) / 1e3);
        if (mine.back() < 0 || nginx.back() < 0) state.SkipWithError("no body came");
    }
    state.counters["ours_first_byte_ms"] = median(mine);
    state.counters["nginx_first_byte_ms"] = median(nginx);
    state.counters["ratio"] = median(mine) / median(nginx);
    const std::pair<double, double> spread = Orvane::Bench::ratioSpread(mine, nginx);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}

void BM_LargeFile(benchmark::State& state) { compareLargeFile(state, setup().ours("/large.bin")); }
BENCHMARK(BM_LargeFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RangeStart(benchmark::State& state)
{
    compareRangeStart(state, setup().ours("/large.bin"));
}
BENCHMARK(BM_RangeStart)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef ORVANE_BENCH_PROGRAM
void BM_ProgramDownload(benchmark::State& state)
{
    compareLargeFile(state, setup().download("large.bin"), {setup().cookie()});
}
BENCHMARK(BM_ProgramDownload)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProgramDriveGet(benchmark::State& state)
{
    compareLargeFile(state, setup().drive("large.bin"),
                     {Orvane::Test::basicAuthorization(std::string("benchfiles:") + PASSWORD)});
}
BENCHMARK(BM_ProgramDriveGet)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProgramRangeStart(benchmark::State& state)
{
    compareRangeStart(state, setup().download("large.bin"), {setup().cookie()});
}
BENCHMARK(BM_ProgramRangeStart)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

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
    const std::pair<double, double> spread = Orvane::Bench::ratioSpread(ours, nginx);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}
BENCHMARK(BM_UIMember)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Thumbnails of the photo views through the running program's web server ("/core/
// getfsthumbimage" with the owner's login cookies), each beside the peer a user would compare
// it with, in alternating rounds of one run. The folder holds 10,000 names hard-linked to four
// 12 MP JPEGs made by ffmpeg; each uncached round takes the next 50 names, which no one has
// asked for yet. The program, nginx and vipsthumbnail run on two cores of their own, the
// clients on the others; every request on a new connection. Thumbnails are asked as the
// photos screen asks them: a box of 256 by 256 pixels.
//   BM_UncachedOneAfterAnother: 50 thumbnails scaled from the photos, asked one after another
//   by one client, beside one vipsthumbnail run (256 pixels, JPEG quality 90) over the same
//   50 files; milliseconds a picture and the ratio ours / vipsthumbnail. Aim: at most 1.0.
//   BM_CachedEightClients: one thumbnail answered from the folder's image cache (wrk, 8
//   connections, "Connection: close") beside nginx sending the same bytes (the thumbnail as
//   the program answered it, saved as a file); requests per second, p50, p99, the servers'
//   CPU time a request (all their threads and processes, in microseconds: steadier than the
//   rate on a shared machine) and the ratio of the rates ours / nginx. Aim: at least 0.5.
// Each prints ratio_min and ratio_max, the spread of the ratios of its rounds.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/OrvaneServer.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;

const int kNames = 10000;
const int kPage = 50;
// The box the photos screen asks its thumbnails in.
const int kThumb = 256;

std::string photoName(int i) { return "IMG_" + std::to_string(10000 + i) + ".jpg"; }

void ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    if (Poco::Process::launch("ffmpeg", all).wait() != 0) throw std::runtime_error("ffmpeg failed");
}

class Setup {
public:
    Setup() : _root(_folder.path()), _photos(_root + "/photos")
    {
        const std::string sources = _root + "/sources";
        // "finished" receives the cached thumbnail that nginx sends.
        for (const std::string& folder : {sources, _photos, _root + "/finished"})
            Poco::File(folder).createDirectories();
        for (int i = 0; i < 4; ++i) {
            const std::string source = sources + "/" + std::to_string(i) + ".jpg";
            ffmpeg({"-f", "lavfi", "-i",
                    "testsrc2=size=4000x3000,noise=alls=12:allf=u,hue=h=" + std::to_string(i * 90),
                    "-frames:v", "1", "-q:v", "2", source});
        }
        for (int i = 0; i < kNames; ++i) {
            const std::string source = sources + "/" + std::to_string(i % 4) + ".jpg";
            if (::link(source.c_str(), (_photos + "/" + photoName(i)).c_str()) != 0)
                throw std::runtime_error("cannot link " + photoName(i));
        }
        // The servers start on their two cores (children inherit the mask); the clients move on.
        Orvane::Bench::pinToServerCores();
        _server.reset(new Orvane::Test::OrvaneServer());
        _server->createAndLogIn("bench", "bench-pass1", "bench@example.com");
        _cookie = _server->cookieHeader();
        _nginx.reset(new Orvane::Bench::NginxServer(_root, _root + "/nginx"));
        Poco::File(_root + "/vips").createDirectories();
        Orvane::Bench::pinToClientCores();
    }

    std::string ours(int i) const
    {
        std::string name;
        Poco::URI::encode(_photos + "/" + photoName(i), "&=+%#;?/ ", name);
        const std::string box = std::to_string(kThumb);
        return _server->url("/core/getfsthumbimage?name=" + name + "&width=" + box +
                            "&height=" + box);
    }
    std::string photo(int i) const { return _photos + "/" + photoName(i); }
    int serverPid() const { return _server->pid(); }
    int nginxPid() const { return _nginx->pid(); }
    const std::string& root() const { return _root; }
    /// Where nginx sends the file "finished/`name`".
    std::string nginxFinished(const std::string& name) const
    {
        return _nginx->url("/finished/" + name);
    }
    const std::string& cookie() const { return _cookie; }

private:
    Poco::TemporaryFile _folder;
    std::string _root;
    std::string _photos;
    std::unique_ptr<Orvane::Test::OrvaneServer> _server;
    std::unique_ptr<Orvane::Bench::NginxServer> _nginx;
    std::string _cookie;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// One GET on a new connection, the whole body copied to `body`; throws unless a JPEG came.
void getJpeg(const std::string& url, const std::string& cookie, std::ostream& body)
{
    Poco::Net::HTTPResponse response;
    Orvane::Bench::getOnNewConnection(url, cookie, response, body);
    if (response.getStatus() != 200 || response.getContentType() != "image/jpeg")
        throw std::runtime_error(url + " answered " + std::to_string(response.getStatus()) + " " +
                                 response.getContentType());
}

/// As above, the body dropped.
void getJpeg(const std::string& url, const std::string& cookie)
{
    Poco::NullOutputStream sink;
    getJpeg(url, cookie, sink);
}

/// One vipsthumbnail run on the servers' cores over the photos first .. first + count - 1;
/// milliseconds until it is done, or -1 when it failed.
double vipsThumbnails(const Setup& s, int first, int count)
{
    std::vector<std::string> args = {
        "-c", Orvane::Bench::serverCores(),   "vipsthumbnail", "-s", std::to_string(kThumb),
        "-o", s.root() + "/vips/%s.jpg[Q=90]"};
    for (int i = first; i < first + count; ++i) args.push_back(s.photo(i));
    const auto start = std::chrono::steady_clock::now();
    if (Poco::Process::launch("taskset", args).wait() != 0) return -1;
    return Orvane::Bench::millisSince(start);
}

void BM_UncachedOneAfterAnother(benchmark::State& state)
{
    Setup& s = setup();
    int page = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        const int first = (page++ % (kNames / kPage - 1)) * kPage;
        const auto start = std::chrono::steady_clock::now();
        try {
            for (int i = first; i < first + kPage; ++i) getJpeg(s.ours(i), s.cookie());
            ours.push_back(Orvane::Bench::millisSince(start) / kPage);
        } catch (const std::exception&) {
            ours.push_back(-1);
        }
        theirs.push_back(vipsThumbnails(s, first, kPage) / kPage);
        if (ours.back() < 0 || theirs.back() < 0) {
            state.SkipWithError("a thumbnail failed");
            break;
        }
        state.SetIterationTime(ours.back() * kPage / 1000);
    }
    state.counters["ours_ms_a_picture"] = median(ours);
    state.counters["vips_ms_a_picture"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
    const std::pair<double, double> spread = Orvane::Bench::ratioSpread(ours, theirs);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}
BENCHMARK(BM_UncachedOneAfterAnother)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CachedEightClients(benchmark::State& state)
{
    Setup& s = setup();
    // The last name: scaled once here, then answered from the cache; nginx sends the bytes
    // of the cached answer.
    const int last = kNames - 1;
    try {
        getJpeg(s.ours(last), s.cookie());
        std::ofstream cached(s.root() + "/finished/cached.jpg", std::ios::binary);
        getJpeg(s.ours(last), s.cookie(), cached);
    } catch (const std::exception&) {
        state.SkipWithError("a request failed");
        return;
    }
    std::vector<double> ours, theirs, oursP50, theirsP50, oursP99, theirsP99, oursCpu, theirsCpu;
    // wrk's run and the CPU time a request that the server spent in it.
    const auto measure = [](const std::string& url, const std::vector<std::string>& extra, int pid,
                            std::vector<double>& cpu) {
        const double before = Orvane::Bench::processTreeCpuSeconds(pid);
        const Orvane::Bench::WrkFigures figures = Orvane::Bench::runWrk(url, extra, 5);
        const double spent = Orvane::Bench::processTreeCpuSeconds(pid) - before;
        cpu.push_back(figures.requestsPerSecond > 0 ? spent * 1e6 / (figures.requestsPerSecond * 5)
                                                    : 0);
        return figures;
    };
    for (auto _ : state) {
        const Orvane::Bench::WrkFigures o =
            measure(s.ours(last), {"-H", "Cookie: " + s.cookie()}, s.serverPid(), oursCpu);
        const Orvane::Bench::WrkFigures n =
            measure(s.nginxFinished("cached.jpg"), {}, s.nginxPid(), theirsCpu);
        ours.push_back(o.requestsPerSecond);
        oursP50.push_back(o.p50Millis);
        oursP99.push_back(o.p99Millis);
        theirs.push_back(n.requestsPerSecond);
        theirsP50.push_back(n.p50Millis);
        theirsP99.push_back(n.p99Millis);
        state.SetIterationTime(5);
    }
    state.counters["ours_per_s"] = median(ours);
    state.counters["ours_p50_ms"] = median(oursP50);
    state.counters["ours_p99_ms"] = median(oursP99);
    state.counters["nginx_per_s"] = median(theirs);
    state.counters["nginx_p50_ms"] = median(theirsP50);
    state.counters["nginx_p99_ms"] = median(theirsP99);
    state.counters["ours_cpu_us_a_request"] = median(oursCpu);
    state.counters["nginx_cpu_us_a_request"] = median(theirsCpu);
    state.counters["ratio"] = median(theirs) > 0 ? median(ours) / median(theirs) : 0;
    const std::pair<double, double> spread = Orvane::Bench::ratioSpread(ours, theirs);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}
BENCHMARK(BM_CachedEightClients)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

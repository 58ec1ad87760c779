// "getfilelist" over HTTP: the running program (stand-in services beside it, a profile logged
// in) lists a page of 50 entries of a folder of 10,000 photos (warm caches), beside nginx's XML
// autoindex of the same folder and the listing function called in this process, in the same
// run. Both servers run on two cores of their own, the clients (curl, wrk) on the others;
// every request is on a new connection ("Connection: close").
//   BM_FileList/1: one client, p50 of curl's total time per request.
//   BM_FileList/8: 8 clients (wrk); requests per second, p50 and p99 (one command thread
//   serves them all).
//   Aim: p50 at most nginx's, and within 5 ms of the in-process figure.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/OrvaneServer.h"

#include "orvane/listing/FileListing.h"

#include <Poco/URI.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane;
using Bench::median;

namespace {

/// The program with a logged-in owner and nginx, made on first use and stopped at exit.
class Setup {
public:
    Setup()
    {
        Bench::pinToServerCores();
        _listed = Bench::cachedPhotoFolder();
        _server.reset(new Test::OrvaneServer());
        _server->createAndLogIn();
        _nginx.reset(new Bench::NginxServer(_static.path(), _static.file("nginx"),
                                            "location /photos/ { alias " + _listed +
                                                "/; autoindex on; autoindex_format xml; }"));
        std::string encoded;
        Poco::URI::encode(_listed, "!#$&'()*+,/:;=?@[]%\"<> ", encoded);
        _listForm = "path=" + encoded + "&start=0&limit=50";
        std::ofstream(_static.file("post.lua"))
            << "wrk.method = \"POST\"\nwrk.body = \"" << _listForm << "\"\n"
            << "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
    }

    Test::OrvaneServer& server() { return *_server; }
    Bench::NginxServer& nginx() { return *_nginx; }
    const std::string& listedFolder() const { return _listed; }
    const std::string& listForm() const { return _listForm; }
    std::string postScript() const { return _static.file("post.lua"); }

private:
    Test::TempDir _static;
    std::string _listed;
    std::string _listForm;
    std::unique_ptr<Test::OrvaneServer> _server;
    std::unique_ptr<Bench::NginxServer> _nginx;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// Milliseconds of each of `count` requests by one client, each on a new connection (curl's
/// total time per transfer, one curl for all).
std::vector<double> oneClient(const std::string& url, const std::vector<std::string>& extra,
                              int count)
{
    std::vector<std::string> args = {"-c", Bench::clientCores(), "curl"};
    for (int i = 0; i < count; ++i) {
        if (i > 0) args.push_back("--next");
        args.insert(args.end(), {"-s", "-H", "Connection: close"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", "/dev/null", "-w", "%{time_total}\\n", url});
    }
    std::istringstream out(Bench::run("taskset", args));
    std::vector<double> millis;
    for (double seconds; out >> seconds;) millis.push_back(seconds * 1000);
    return millis;
}

void BM_FileList(benchmark::State& state)
{
    Setup& s = setup();
    const std::string ours = s.server().url("/core/getfilelist");
    const std::string autoindex = s.nginx().url("/photos/");
    const std::vector<std::string> cookie = {"-H", "Cookie: " + s.server().cookieHeader()};
    std::vector<double> anchor;
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string xml = Util::getFileListXML(s.listedFolder(), 0, 50, "", "");
        benchmark::DoNotOptimize(xml);
        anchor.push_back(Bench::millisSince(start));
    }
    state.counters["in_process_p50_ms"] = median(anchor);
    if (state.range(0) == 1) {
        std::vector<std::string> post = cookie;
        post.insert(post.end(), {"--data-binary", s.listForm()});
        std::vector<double> mine, theirs;
        for (auto _ : state) {
            for (double ms : oneClient(ours, post, 100)) mine.push_back(ms);
            for (double ms : oneClient(autoindex, {}, 100)) theirs.push_back(ms);
            state.SetIterationTime(median(mine) / 1000);
        }
        state.counters["ours_p50_ms"] = median(mine);
        state.counters["nginx_p50_ms"] = median(theirs);
        state.counters["over_in_process_ms"] = median(mine) - median(anchor);
        return;
    }
    Bench::WrkFigures mine, theirs;
    for (auto _ : state) {
        std::vector<std::string> extra = cookie;
        extra.insert(extra.end(), {"-s", s.postScript()});
        mine = Bench::runWrk(ours, extra);
        theirs = Bench::runWrk(autoindex);
        state.SetIterationTime(1.0 / std::max(mine.requestsPerSecond, 1.0));
    }
    state.counters["ours_rps"] = mine.requestsPerSecond;
    state.counters["ours_p50_ms"] = mine.p50Millis;
    state.counters["ours_p99_ms"] = mine.p99Millis;
    state.counters["nginx_rps"] = theirs.requestsPerSecond;
    state.counters["nginx_p50_ms"] = theirs.p50Millis;
}
BENCHMARK(BM_FileList)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

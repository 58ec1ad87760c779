// "/app/machineinfo/getinfo" of the running program beside nginx serving a file of the
// reply's size, with curl, in the same run.
//
// The program (with its core plug-in) and nginx run on two cores of their own; curl on the
// others, one transfer per connection ("Connection: close"), curl's own time of each transfer
// (so the start of curl is not counted). The road: web server, the owner's cookies, the
// message to "machineinfo", its move to the deferred dispatcher, two /proc reads (process
// memory and up-time) and the CPU sample, the reply through the sync proxy.
//   BM_GetInfo: 500 requests each; p50 and p99 of ours and of nginx.
//   Aim: ours p50 at most 1 ms above nginx's.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/OrvaneServer.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::percentile;

const char* const kInfoCommand = "/app/machineinfo/getinfo";
const int kInfoRequests = 500;

class InfoSetup {
public:
    InfoSetup() : _root(_folder.path())
    {
        Poco::File(_root).createDirectories();
        Orvane::Bench::pinToServerCores();
        _server.reset(new Orvane::Test::OrvaneServer());
        _server->createAndLogIn("bench", "bench-pass1", "bench@example.com");
        _cookie = _server->cookieHeader();
        // nginx serves a file of the reply's size.
        const Orvane::Test::HttpReply first = _server->curl(kInfoCommand);
        std::ofstream(_root + "/info.xml") << first.body;
        _replyBytes = first.body.size();
        _nginx.reset(new Orvane::Bench::NginxServer(_root, _root + "/nginx"));
        Orvane::Bench::pinToClientCores();
    }

    std::string ours() const { return _server->url(kInfoCommand); }
    std::string nginx() const { return _nginx->url("/info.xml"); }
    const std::string& cookie() const { return _cookie; }
    std::size_t replyBytes() const { return _replyBytes; }

private:
    Poco::TemporaryFile _folder;
    std::string _root;
    std::unique_ptr<Orvane::Test::OrvaneServer> _server;
    std::unique_ptr<Orvane::Bench::NginxServer> _nginx;
    std::string _cookie;
    std::size_t _replyBytes = 0;
};

InfoSetup& infoSetup()
{
    static InfoSetup instance;
    return instance;
}

/// curl's time of each of `count` GETs of `url`, microseconds; empty when a status was not
/// 200.
std::vector<double> curlTimes(const std::string& url, const std::string& cookie, int count)
{
    std::vector<std::string> args = {
        "-s", "-o", "/dev/null", "-H", "Connection: close", "-w", "%{http_code} %{time_total}\\n"};
    if (!cookie.empty()) {
        args.push_back("-H");
        args.push_back("Cookie: " + cookie);
    }
    for (int i = 0; i < count; ++i) args.insert(args.end(), {"-o", "/dev/null", url});
    std::istringstream lines(Orvane::Bench::run("curl", args));
    std::vector<double> micros;
    int status = 0;
    double seconds = 0;
    while (lines >> status >> seconds) {
        if (status != 200) return std::vector<double>();
        micros.push_back(seconds * 1e6);
    }
    return micros;
}

void BM_GetInfo(benchmark::State& state)
{
    InfoSetup& s = infoSetup();
    curlTimes(s.ours(), s.cookie(), 50);  // warm both
    curlTimes(s.nginx(), "", 50);
    for (auto _ : state) {
        const std::vector<double> ours = curlTimes(s.ours(), s.cookie(), kInfoRequests);
        const std::vector<double> nginx = curlTimes(s.nginx(), "", kInfoRequests);
        if (ours.size() != kInfoRequests || nginx.size() != kInfoRequests) {
            state.SkipWithError("a request failed");
            break;
        }
        state.SetIterationTime(median(ours) / 1e6);
        state.counters["ours_p50_ms"] = median(ours) / 1e3;
        state.counters["ours_p99_ms"] = percentile(ours, 99) / 1e3;
        state.counters["nginx_p50_ms"] = median(nginx) / 1e3;
        state.counters["nginx_p99_ms"] = percentile(nginx, 99) / 1e3;
        state.counters["p50_above_nginx_ms"] = (median(ours) - median(nginx)) / 1e3;
        state.counters["reply_bytes"] = static_cast<double>(s.replyBytes());
    }
}
BENCHMARK(BM_GetInfo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

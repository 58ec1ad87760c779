// A browser command through the running program's web server beside nginx, in the same run.
//
// The program (with its core plug-in) and nginx run on two cores of their own, keep-alive
// off; the clients on the other cores. The command is "/core/getauthenticationinfo" with the
// owner's login cookies: web server, cookie check, message, the command service's answer
// (given on the connection's own thread, as it needs only the session), the reply through the
// sync proxy, the reply writer. nginx serves a 200-byte file. The in-process figure of the same
// road without the web server is bench_command's.
//   BM_OneClient: one client, each request on a new connection; p50 and p99 of each.
//   Aim: ours p50 under 1 ms and at most 0.5 ms above nginx's.
//   BM_EightClients: wrk, 8 connections, "Connection: close"; requests per second, p50 and
//   p99, beside nginx's and the program's own "/robots.txt" (static_rps; read from the
//   resources archive at each request, so not a member served from memory), in alternating
//   rounds; ratio_min and ratio_max are the spread of the rounds' ratios.
//   Aim: at least 0.6 of nginx's requests per second, p50 at most 0.5 ms above nginx's, p99
//   at most 3 times nginx's.
//   BM_EightClientsKeepAlive: the same command from 8 clients that ask to keep their
//   connections, as browsers do, beside nginx keeping its connections (its shipped
//   keepalive_timeout); the program's web server answers each request and closes. Same
//   figures.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/OrvaneServer.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::microsSince;
using Orvane::Bench::percentile;

const char* const COMMAND = "/core/getauthenticationinfo";

class Setup {
public:
    Setup() : _root(_folder.path())
    {
        Poco::File(_root).createDirectories();
        std::ofstream(_root + "/small.xml") << std::string(199, 'x') << '\n';
        // The servers start on their two cores (children inherit the mask); the clients move on.
        Orvane::Bench::pinToServerCores();
        _server.reset(new Orvane::Test::OrvaneServer());
        _server->createAndLogIn("bench", "bench-pass1", "bench@example.com");
        _cookie = _server->cookieHeader();
        // "/kept/": the same file with nginx's shipped keep-alive time.
        _nginx.reset(new Orvane::Bench::NginxServer(_root, _root + "/nginx",
                                                    "location /kept/ { alias " + _root +
                                                        "/; keepalive_timeout 75s; }"));
        Orvane::Bench::pinToClientCores();
    }

    std::string ours() const { return _server->url(COMMAND); }
    std::string oursStatic() const { return _server->url("/robots.txt"); }
    std::string nginx() const { return _nginx->url("/small.xml"); }
    std::string nginxKept() const { return _nginx->url("/kept/small.xml"); }
    const std::string& cookie() const { return _cookie; }

private:
    Poco::TemporaryFile _folder;
    std::string _root;
    std::unique_ptr<Orvane::Test::OrvaneServer> _server;
    std::unique_ptr<Orvane::Bench::NginxServer> _nginx;
    std::string _cookie;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// Microseconds for one GET on a new connection, the whole body read; -1 when the answer is
/// not 200 or does not hold `expected`.
double timedGet(const std::string& url, const std::string& cookie, const std::string& expected)
{
    const auto start = std::chrono::steady_clock::now();
    Poco::Net::HTTPResponse response;
    std::ostringstream body;
    Orvane::Bench::getOnNewConnection(url, cookie, response, body);
    const double micros = microsSince(start);
    if (response.getStatus() != 200 || body.str().find(expected) == std::string::npos) return -1;
    return micros;
}

void BM_OneClient(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> ours, nginx;
    for (int i = 0; i < 50; ++i) {  // warm both
        timedGet(s.ours(), s.cookie(), "");
        timedGet(s.nginx(), "", "");
    }
    for (auto _ : state) {
        ours.push_back(timedGet(s.ours(), s.cookie(), "<authenticated>1</authenticated>"));
        nginx.push_back(timedGet(s.nginx(), "", "xxx"));
        if (ours.back() < 0 || nginx.back() < 0) {
            state.SkipWithError("a request failed");
            break;
        }
        state.SetIterationTime(ours.back() / 1e6);
    }
    state.counters["ours_p50_ms"] = median(ours) / 1e3;
    state.counters["ours_p99_ms"] = percentile(ours, 99) / 1e3;
    state.counters["nginx_p50_ms"] = median(nginx) / 1e3;
    state.counters["nginx_p99_ms"] = percentile(nginx, 99) / 1e3;
    state.counters["p50_above_nginx_ms"] = (median(ours) - median(nginx)) / 1e3;
}
BENCHMARK(BM_OneClient)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// Alternating wrk rounds of the command and nginx's file (and, when `withStatic`, the
/// program's "/robots.txt"), the clients keeping their connections when `keepAlive`.
void eightClients(benchmark::State& state, bool keepAlive, bool withStatic)
{
    Setup& s = setup();
    using Orvane::Bench::runWrk;
    using Orvane::Bench::WrkFigures;
    std::vector<double> ours, oursP50, oursP99, oursStatic, nginx, nginxP50, nginxP99;
    const std::string nginxURL = keepAlive ? s.nginxKept() : s.nginx();
    for (auto _ : state) {
        const WrkFigures o = runWrk(s.ours(), {"-H", "Cookie: " + s.cookie()}, 5, keepAlive);
        const WrkFigures st = withStatic ? runWrk(s.oursStatic()) : WrkFigures();
        const WrkFigures n = runWrk(nginxURL, {}, 5, keepAlive);
        ours.push_back(o.requestsPerSecond);
        oursP50.push_back(o.p50Millis);
        oursP99.push_back(o.p99Millis);
        oursStatic.push_back(st.requestsPerSecond);
        nginx.push_back(n.requestsPerSecond);
        nginxP50.push_back(n.p50Millis);
        nginxP99.push_back(n.p99Millis);
        state.SetIterationTime(1.0 / std::max(o.requestsPerSecond, 1.0));
        if (o.requestsPerSecond == 0 || (withStatic && st.requestsPerSecond == 0) ||
            n.requestsPerSecond == 0)
            state.SkipWithError("wrk failed");
    }
    state.counters["ours_rps"] = median(ours);
    state.counters["ours_p50_ms"] = median(oursP50);
    state.counters["ours_p99_ms"] = median(oursP99);
    if (withStatic) {
        state.counters["static_rps"] = median(oursStatic);
        state.counters["ratio_static"] = median(ours) / median(oursStatic);
    }
    state.counters["nginx_rps"] = median(nginx);
    state.counters["nginx_p50_ms"] = median(nginxP50);
    state.counters["nginx_p99_ms"] = median(nginxP99);
    state.counters["ratio"] = median(ours) / median(nginx);
    state.counters["p99_ratio"] = median(oursP99) / std::max(median(nginxP99), 1e-3);
    const std::pair<double, double> spread = Orvane::Bench::ratioSpread(ours, nginx);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
}

void BM_EightClients(benchmark::State& state) { eightClients(state, false, true); }
BENCHMARK(BM_EightClients)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EightClientsKeepAlive(benchmark::State& state) { eightClients(state, true, false); }
BENCHMARK(BM_EightClientsKeepAlive)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Thumbnails of the photo views through the running program's web server ("/core/
// getfsthumbimage" with the owner's login cookies) beside nginx with its image filter
// ("image_filter resize 128 128", JPEG quality 90) on the same files, in one run. The folder
// holds 10,000 names hard-linked to four 12 MP JPEGs made by ffmpeg; each uncached pass takes
// the next 50 names, which no one has asked for yet. The program and nginx run on cores 0 and
// 1, the clients on the others; every request on a new connection.
//   BM_FirstPageUncached: 50 thumbnails scaled from the photos by 8 clients; milliseconds of
//   each and the ratio ours / nginx. Aim: at most 1.5.
//   BM_FirstPageCached: one page answered from the folder's image cache (wrk, 8 connections,
//   "Connection: close"); thumbnails per second and p99, beside nginx sending a finished
//   128 x 96 thumbnail as a file. Aim: at least 1,000 per second, p99 under 50 ms.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/OrvaneServer.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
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

const int kNames = 10000;
const int kPage = 50;
const int kClients = 8;

std::string photoName(int i) { return "IMG_" + std::to_string(10000 + i) + ".jpg"; }

void ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    if (Poco::Process::launch("ffmpeg", all).wait() != 0) throw std::runtime_error("ffmpeg failed");
}

/// The "Cookie" header value of a curl cookie jar (Netscape format; HttpOnly lines begin
/// "#HttpOnly_").
std::string cookieHeader(const std::string& jar)
{
    std::ifstream in(jar);
    std::string line, header;
    while (std::getline(in, line)) {
        const std::string httpOnly = "#HttpOnly_";
        if (line.compare(0, httpOnly.size(), httpOnly) == 0)
            line = line.substr(httpOnly.size());
        else if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.size() < 7 || fields[6].empty()) continue;
        header += (header.empty() ? "" : "; ") + fields[5] + "=" + fields[6];
    }
    return header;
}

void pinToClientCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = cores > 3 ? 2 : 0; c < cores; ++c) CPU_SET(c, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

class Setup {
public:
    Setup() : _root(_folder.path()), _photos(_root + "/photos")
    {
        const std::string sources = _root + "/sources";
        const std::string finished = _root + "/finished";
        for (const std::string& folder : {sources, _photos, finished})
            Poco::File(folder).createDirectories();
        for (int i = 0; i < 4; ++i) {
            const std::string source = sources + "/" + std::to_string(i) + ".jpg";
            ffmpeg({"-f", "lavfi", "-i",
                    "testsrc2=size=4000x3000,noise=alls=12:allf=u,hue=h=" + std::to_string(i * 90),
                    "-frames:v", "1", "-q:v", "2", source});
            ffmpeg({"-i", source, "-vf", "scale=128:96", "-q:v", "3",
                    finished + "/" + std::to_string(i) + ".jpg"});
        }
        for (int i = 0; i < kNames; ++i) {
            const std::string source = sources + "/" + std::to_string(i % 4) + ".jpg";
            if (::link(source.c_str(), (_photos + "/" + photoName(i)).c_str()) != 0)
                throw std::runtime_error("cannot link " + photoName(i));
        }
        // The servers start on cores 0 and 1 (children inherit the mask); the clients move on.
        Orvane::Bench::pinToServerCores();
        _server.reset(new Orvane::Test::OrvaneServer());
        _server->createAndLogIn("bench", "bench-pass1", "bench@example.com");
        _cookie = cookieHeader(_server->cookieJar());
        _nginx.reset(new Orvane::Bench::NginxServer(
            _root, _root + "/nginx",
            "location /thumb/ { alias " + _photos +
                "/; image_filter resize 128 128; image_filter_jpeg_quality 90; "
                "image_filter_buffer 32M; }",
            "load_module /usr/lib/nginx/modules/ngx_http_image_filter_module.so;"));
        pinToClientCores();
    }

    std::string ours(int i) const
    {
        std::string name;
        Poco::URI::encode(_photos + "/" + photoName(i), "&=+%#;?/ ", name);
        return _server->url("/core/getfsthumbimage?name=" + name);
    }
    std::string nginx(int i) const { return _nginx->url("/thumb/" + photoName(i)); }
    std::string nginxFinished() const { return _nginx->url("/finished/0.jpg"); }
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

/// One GET on a new connection, the whole body read; throws unless a JPEG came.
void getJpeg(const std::string& url, const std::string& cookie)
{
    const Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setKeepAlive(false);
    Poco::Net::HTTPRequest request("GET", uri.getPathAndQuery(), "HTTP/1.1");
    if (!cookie.empty()) request.set("Cookie", cookie);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(body, sink);
    if (response.getStatus() != 200 || response.getContentType() != "image/jpeg")
        throw std::runtime_error(url + " answered " + std::to_string(response.getStatus()) + " " +
                                 response.getContentType());
}

/// Eight clients share the items 0 .. count-1; milliseconds until all are done.
template <class Work>
double eightClients(int count, Work work)
{
    std::atomic<int> next(0);
    std::atomic<bool> failed(false);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            try {
                for (int i = next++; i < count; i = next++) work(i);
            } catch (const std::exception&) {
                failed = true;
            }
        });
    for (std::thread& client : clients) client.join();
    return failed ? -1 : Orvane::Bench::millisSince(start);
}

void BM_FirstPageUncached(benchmark::State& state)
{
    Setup& s = setup();
    int page = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        const int first = (page++ % (kNames / kPage - 1)) * kPage;
        ours.push_back(eightClients(kPage, [&](int i) { getJpeg(s.ours(first + i), s.cookie()); }));
        theirs.push_back(eightClients(kPage, [&](int i) { getJpeg(s.nginx(first + i), ""); }));
        if (ours.back() < 0 || theirs.back() < 0) {
            state.SkipWithError("a request failed");
            break;
        }
        state.SetIterationTime(ours.back() / 1000);
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["nginx_ms"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_FirstPageUncached)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstPageCached(benchmark::State& state)
{
    Setup& s = setup();
    // The last page: scaled once here, then answered from the cache.
    const int first = kNames - kPage;
    if (eightClients(kPage, [&](int i) { getJpeg(s.ours(first + i), s.cookie()); }) < 0) {
        state.SkipWithError("a request failed");
        return;
    }
    Orvane::Bench::WrkFigures ours;
    Orvane::Bench::WrkFigures theirs;
    for (auto _ : state) {
        ours = Orvane::Bench::runWrk(s.ours(first), {"-H", "Cookie: " + s.cookie()}, 5);
        theirs = Orvane::Bench::runWrk(s.nginxFinished(), {}, 5);
        state.SetIterationTime(5);
    }
    state.counters["ours_per_s"] = ours.requestsPerSecond;
    state.counters["ours_p99_ms"] = ours.p99Millis;
    state.counters["nginx_per_s"] = theirs.requestsPerSecond;
    state.counters["nginx_p99_ms"] = theirs.p99Millis;
}
BENCHMARK(BM_FirstPageCached)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

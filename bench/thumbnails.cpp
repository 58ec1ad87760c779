// Thumbnails of the photo views: "getfsthumbimage" posted through the sync proxy to the command
// service (the web server's road without its HTTP part, which reaches the commands later),
// beside nginx with its image filter ("image_filter resize 128 128", JPEG quality 90) on the
// same files over loopback, in one run. The folder holds 10,000 names hard-linked to four
// 12 MP JPEGs made by ffmpeg; each uncached pass takes the next 50 names, which no one has
// asked for yet. Eight clients; nginx runs on cores 0 and 1.
//   BM_FirstPageUncached: 50 thumbnails scaled from the photos; milliseconds of each and the
//   ratio ours / nginx. Aim: at most 1.5.
//   BM_FirstPageCached: the same 50 answered from the folder's image cache; thumbnails per
//   second and p99 of ours, beside nginx sending a finished 128 x 96 thumbnail as a file (wrk,
//   keep-alive off). Aim: at least 1,000 per second, p99 under 50 ms.
#include "BenchSupport.h"
#include "NginxServer.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/UserManager.h"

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

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;

namespace {

const int kNames = 10000;
const int kPage = 50;
const int kClients = 8;

void setUp()
{
    static bool done = [] {
        Orvane::StatsService()->startup(Orvane::Dispatcher());
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        Orvane::EventNotifierService()->startup(Orvane::Dispatcher());
        Orvane::TimerService()->startup(Orvane::Dispatcher());
        static Bench::LoggedInFactory factory;
        (new System::UserManager(factory))->startup(Orvane::Dispatcher());
        return true;
    }();
    (void)done;
}

const std::string& workFolder()
{
    static Poco::TemporaryFile temporary;
    static const std::string path = [] {
        temporary.createDirectories();
        return temporary.path();
    }();
    return path;
}

std::string photoName(int i) { return "IMG_" + std::to_string(10000 + i) + ".jpg"; }

// The photo folder: four 4000 x 3000 photos of about 3 MB, and 10,000 names linked to them.
const std::string& photoFolder()
{
    static const std::string path = [] {
        const std::string sources = workFolder() + "/sources";
        const std::string folder = workFolder() + "/photos";
        Poco::File(sources).createDirectories();
        Poco::File(folder).createDirectories();
        for (int i = 0; i < 4; ++i) {
            const std::string file = sources + "/" + std::to_string(i) + ".jpg";
            Poco::ProcessHandle ffmpeg = Poco::Process::launch(
                "ffmpeg",
                {"-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=4000x3000,noise=alls=12:allf=u,hue=h=" + std::to_string(i * 90),
                 "-frames:v", "1", "-q:v", "2", file});
            if (ffmpeg.wait() != 0) throw std::runtime_error("ffmpeg could not make a photo");
        }
        for (int i = 0; i < kNames; ++i) {
            const std::string source = sources + "/" + std::to_string(i % 4) + ".jpg";
            if (::link(source.c_str(), (folder + "/" + photoName(i)).c_str()) != 0)
                throw std::runtime_error("cannot link " + photoName(i));
        }
        return folder;
    }();
    return path;
}

// nginx scaling the photos under "/thumb/" and sending files under "/files/".
Bench::NginxServer& nginx()
{
    static Bench::NginxServer server(
        workFolder(), workFolder() + "/nginx",
        "location /thumb/ { alias " + photoFolder() +
            "/; image_filter resize 128 128; image_filter_jpeg_quality 90; "
            "image_filter_buffer 32M; }\n    location /files/ { alias " +
            workFolder() + "/finished/; }",
        "load_module /usr/lib/nginx/modules/ngx_http_image_filter_module.so;");
    return server;
}

Data::MessagePtr thumbnailRequest(const std::string& path)
{
    std::string query;
    Poco::URI::encode(path, "&=+%#;?/ ", query);
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage("UserManager", "getfsthumbimage");
    request->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL));
    Util::MessageUtil::addHTTPRequest(request, "name=" + query, "GET", "/core/getfsthumbimage");
    return request;
}

// Eight clients share the work items 0 .. count-1; each item's latency in microseconds.
template <class Work>
std::vector<double> eightClients(int count, Work work)
{
    std::atomic<int> next(0);
    std::vector<std::vector<double>> micros(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int i = next++; i < count; i = next++) {
                const auto start = std::chrono::steady_clock::now();
                work(i);
                micros[c].push_back(Bench::microsSince(start));
            }
        });
    for (std::thread& client : clients) client.join();
    std::vector<double> all;
    for (const auto& some : micros) all.insert(all.end(), some.begin(), some.end());
    return all;
}

// One GET on a new connection; the body's size.
std::size_t get(unsigned short port, const std::string& target)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("nginx answered " + std::to_string(response.getStatus()));
    Poco::NullOutputStream sink;
    return static_cast<std::size_t>(Poco::StreamCopier::copyStream(body, sink));
}

unsigned short portOf(const Bench::NginxServer& server)
{
    const std::string url = server.url("");
    return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

void BM_FirstPageUncached(benchmark::State& state)
{
    setUp();
    const std::string& folder = photoFolder();
    const unsigned short port = portOf(nginx());
    static int page = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        const int first = (page++ % (kNames / kPage)) * kPage;
        auto start = std::chrono::steady_clock::now();
        eightClients(kPage, [&](int i) {
            Bench::syncProxyRoundTrip(thumbnailRequest(folder + "/" + photoName(first + i)));
        });
        ours.push_back(Bench::millisSince(start));
        state.SetIterationTime(ours.back() / 1000);

        start = std::chrono::steady_clock::now();
        eightClients(kPage, [&](int i) { get(port, "/thumb/" + photoName(first + i)); });
        theirs.push_back(Bench::millisSince(start));
    }
    state.counters["ours_ms"] = Bench::median(ours);
    state.counters["nginx_ms"] = Bench::median(theirs);
    state.counters["ratio"] = Bench::median(ours) / Bench::median(theirs);
}
BENCHMARK(BM_FirstPageUncached)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstPageCached(benchmark::State& state)
{
    setUp();
    const std::string& folder = photoFolder();
    // The last page of names: scaled once here, then answered from the cache.
    const int first = kNames - kPage;
    eightClients(kPage, [&](int i) {
        Bench::syncProxyRoundTrip(thumbnailRequest(folder + "/" + photoName(first + i)));
    });
    // nginx's peer: finished thumbnails as files.
    const std::string finished = workFolder() + "/finished";
    Poco::File(finished).createDirectories();
    for (int i = 0; i < 4; ++i) {
        Poco::ProcessHandle ffmpeg = Poco::Process::launch(
            "ffmpeg",
            {"-v", "error", "-y", "-i", workFolder() + "/sources/" + std::to_string(i) + ".jpg",
             "-vf", "scale=128:96", "-q:v", "3", finished + "/" + std::to_string(i) + ".jpg"});
        if (ffmpeg.wait() != 0) throw std::runtime_error("ffmpeg could not scale a photo");
    }
    const int rounds = 40;
    std::vector<double> all;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<double> some = eightClients(kPage * rounds, [&](int i) {
            Bench::syncProxyRoundTrip(
                thumbnailRequest(folder + "/" + photoName(first + i % kPage)));
        });
        const double took = Bench::microsSince(start) / 1e6;
        seconds += took;
        state.SetIterationTime(took);
        all.insert(all.end(), some.begin(), some.end());
    }
    state.counters["ours_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["ours_p99_ms"] = Bench::percentile(all, 99) / 1000;
    const Bench::WrkFigures theirs = Bench::runWrk(nginx().url("/files/0.jpg"), {}, 3);
    state.counters["nginx_per_s"] = theirs.requestsPerSecond;
    state.counters["nginx_p99_ms"] = theirs.p99Millis;
}
BENCHMARK(BM_FirstPageCached)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// A 1 GiB file uploaded with curl -F through the upload road, beside dd writing the same size
// into the same folder, in the same run.
//
// The web server's upload handler runs in this process on a Poco HTTP server on 127.0.0.1,
// with a service that allows the upload into a scratch folder; curl posts a 1 GiB file (random
// bytes, written once) as a multipart form. dd copies the same file into the same folder with
// 1 MiB blocks. Neither syncs to disk.
//   BM_Upload1GiB: ours_MBps, dd_MBps, ratio (ours / dd) and the growth of this process's
//   peak resident memory during the upload (rss_growth_MiB).
//   Aim: at least 150 MB/s and 0.5 x dd, memory flat (growth of a few MiB, not the file).
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "RequestHandlers.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/Service.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const long long SIZE = 1LL << 30;

/// Allows every upload into one folder.
class AllowingService : public Orvane::System::Service {
public:
    explicit AllowingService(const std::string& folder) : _folder(folder) {}
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher* dispatcher) override
    {
        registerWith(dispatcher);
        return true;
    }
    bool shutdown() override { return true; }
    bool takesOperation(const std::string& operation) const override
    {
        return operation == "START_UPLOAD";
    }
    void onMessage(const void*, Orvane::Data::MessagePtr& m) override
    {
        if (m->getOperation() != "START_UPLOAD") return;
        Orvane::Data::MessagePtr r =
            Orvane::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        Orvane::Util::MessageUtil::addSyncProxy(r, Orvane::Util::MessageUtil::getSyncProxyToken(m));
        Orvane::Util::MessageUtil::addUploadAllowed(r, _folder);
        Orvane::Dispatcher()->postMessage(r);
    }

private:
    const std::string _name = "benchupload";
    const std::string _folder;
};

struct UploadFactory : public Poco::Net::HTTPRequestHandlerFactory {
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override
    {
        return new Orvane::Core::CoreUpLoader;
    }
};

/// This process's peak resident memory in KiB ("VmHWM").
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    return 0;
}

/// Runs a program with an argument vector; seconds it took.
double timed(const std::string& program, const std::vector<std::string>& args)
{
    const auto start = std::chrono::steady_clock::now();
    Poco::ProcessHandle child = Poco::Process::launch(program, args);
    if (child.wait() != 0) throw std::runtime_error(program + " failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Upload1GiB(benchmark::State& state)
{
    Poco::TemporaryFile scratch;
    scratch.createDirectories();
    const std::string folder = scratch.path() + "/into";
    Poco::File(folder).createDirectories();
    const std::string source = scratch.path() + "/source.bin";
    {
        std::ofstream out(source.c_str(), std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<unsigned long long> block(1 << 17);
        for (long long written = 0; written < SIZE; written += 1 << 20) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
    }

    Orvane::Test::FakeWebEnvironment env;
    env.applicationServices = {"benchupload"};
    Orvane::Test::ScopedWebEnvironment installed(env);
    Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
    AllowingService service(folder);
    service.startup(Orvane::Dispatcher());
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setKeepAlive(false);
    Poco::Net::HTTPServer server(new UploadFactory, socket, params);
    server.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                            "/upload?appname=benchupload";

    double ours = 0, dd = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = peakKiB();
        ours = timed("curl", {"-sS", "-o", "/dev/null", "-F", "file=@" + source, url});
        growth = peakKiB() - before;
        dd = timed("dd", {"if=" + source, "of=" + folder + "/dd.bin", "bs=1M", "status=none"});
        state.SetIterationTime(ours);
        Poco::File(folder).remove(true);
        Poco::File(folder).createDirectories();
    }
    server.stop();
    state.counters["ours_MBps"] = SIZE / ours / 1e6;
    state.counters["dd_MBps"] = SIZE / dd / 1e6;
    state.counters["ratio"] = dd / ours;
    state.counters["rss_growth_MiB"] = growth / 1024.0;
}
BENCHMARK(BM_Upload1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Peer file transfer between two connected programs, north and south (the end-to-end suites'
// TwoComputers, each with the transfer suite's "transferapp" plug-in), beside a plain TLS copy
// of the same file on loopback. One run each.
//   BM_TransferFull: north's service asks "CoreFTS" to deliver a 1 GiB file to south, chunks of
//   the LAN size (1,024,000 bytes, set for both networks) and no speed limit; from the request
//   until south's service is told the file arrived. MB/s.
//   BM_TransferResume: the same with the first half already at the destination, so that it is
//   answered with skips. Its time beside the full one's.
//   BM_TlsCopy: `openssl s_server -WWW` serving the file, fetched with curl into a file. MB/s,
//   and the transfer's rate as a share of it.
//   BM_Crc: the CRC-32 of the whole file as the transfer computes it (getFileCRC): its share of
//   the full transfer's time, since the sender checks every chunk the receiver asks for.
//   Aim: the transfer at least half the TLS copy's rate; the resume in under 60% of the full
//   time.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "NginxServer.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include "orvane/util/Checksum.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace Orvane;

const long long kTransferBenchSize = 1024LL * 1024 * 1024;

std::string transferEncoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "&=?#+%/ ", out);
    return out;
}

bool sameBytes(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// North and south, connected, and the 1 GiB source file on north's side.
class TransferSetup {
public:
    TransferSetup()
    {
        Bench::pinToServerCores();
        Test::TwoComputers::Options options;
        const std::string fixture = Test::buildPath("ORVANE_TRANSFERAPP_FIXTURE");
        options.programFiles[fixture + "/transferapp.so"] = "plugins/transferapp/transferapp.so";
        options.programFiles[fixture + "/manifest.xml"] = "plugins/transferapp/manifest.xml";
        // The two share a machine: the LAN chunk size on either network.
        options.settings["LAN_XFer_Size"] = 1024000;
        options.settings["WAN_XFer_Size"] = 1024000;
        options.settings["LogLevel"] = "information";
        computers.reset(new Test::TwoComputers(options));
        Bench::pinToClientCores();
        const std::string south = computers->southPeer();
        connected = Test::TwoComputers::waitUntil(
            [&]() {
            const Test::HttpReply reply =
                computers->north().curl("/app/CoreNetworkService/activecachedata");
            return Test::xmlText(reply.body, "/activecache/cacheitem[peerid='" + south +
                                                 "']/state") == "CONNECTED";
            },
            60);
        Poco::File(folder.path()).createDirectories();
        source = folder.path() + "/source.bin";
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 random(4711);
        std::string block(1 << 20, '\0');
        for (long long written = 0; written < kTransferBenchSize; written += block.size()) {
            for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
                const unsigned long long value = random();
                block.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        userData = computers->south().curl("/app/transferapp/userdata").body;
    }

    // Asks for the file to reach `name` in south's user-data folder; the seconds until south is
    // told it arrived, or -1.
    double transfer(const std::string& name)
    {
        const std::string destination = userData + "/" + name;
        const auto start = std::chrono::steady_clock::now();
        computers->north().curl("/app/transferapp/send?source=" + transferEncoded(source) +
                                "&dest=" + transferEncoded(destination) +
                                "&offset=0&size=" + std::to_string(kTransferBenchSize) +
                                "&target=" + transferEncoded(computers->southPeer()) +
                                "&group=" + Test::TwoComputers::groupID() + "&checksum=0");
        const bool arrived = Test::TwoComputers::waitUntil(
            [&] {
            return computers->south()
                       .curl("/app/transferapp/events")
                       .body.find("FILE_RECEIVED " + destination + " 1") != std::string::npos;
            },
            600);
        const double seconds = Bench::millisSince(start) / 1000;
        return arrived && sameBytes(source, destination) ? seconds : -1;
    }

    std::unique_ptr<Test::TwoComputers> computers;
    bool connected = false;
    Poco::TemporaryFile folder;
    std::string source;
    std::string userData;
    double fullSeconds = 0;
};

TransferSetup& transferSetup()
{
    static TransferSetup setup;
    return setup;
}

void BM_TransferFull(benchmark::State& state)
{
    TransferSetup& setup = transferSetup();
    if (!setup.connected) {
        state.SkipWithError("the programs did not connect");
        return;
    }
    for (auto _ : state) {
        const double seconds = setup.transfer("full.bin");
        if (seconds < 0) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        setup.fullSeconds = seconds;
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = kTransferBenchSize / 1e6 / seconds;
    }
}

void BM_TransferResume(benchmark::State& state)
{
    TransferSetup& setup = transferSetup();
    if (!setup.connected) {
        state.SkipWithError("the programs did not connect");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::string half = setup.userData + "/half.bin";
        Bench::run("dd",
                   {"if=" + setup.source, "of=" + half, "bs=1M",
                    "count=" + std::to_string(kTransferBenchSize / 2 / (1 << 20)), "status=none"});
        state.ResumeTiming();
        const double seconds = setup.transfer("half.bin");
        if (seconds < 0) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        state.SetIterationTime(seconds);
        if (setup.fullSeconds > 0) state.counters["share_of_full"] = seconds / setup.fullSeconds;
    }
}

void BM_TlsCopy(benchmark::State& state)
{
    TransferSetup& setup = transferSetup();
    Poco::TemporaryFile dir;
    Poco::File(dir.path()).createDirectories();
    Bench::run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout",
                           dir.path() + "/key.pem", "-out", dir.path() + "/cert.pem"});
    const unsigned short port = Bench::freePort();
    // s_server -WWW serves files relative to its working folder.
    Poco::ProcessHandle server = Poco::Process::launch(
        "taskset",
        {"-c", Bench::serverCores(), "openssl", "s_server", "-quiet", "-WWW", "-accept",
         std::to_string(port), "-cert", dir.path() + "/cert.pem", "-key", dir.path() + "/key.pem"},
        setup.folder.path());
    Bench::waitForPort(port);
    const std::string copy = dir.path() + "/copy.bin";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Bench::run("taskset", {"-c", Bench::clientCores(), "curl", "-s", "-k", "-o", copy,
                               "https://127.0.0.1:" + std::to_string(port) + "/source.bin"});
        const double seconds = Bench::millisSince(start) / 1000;
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = kTransferBenchSize / 1e6 / seconds;
        if (setup.fullSeconds > 0)
            state.counters["transfer_to_tls_rate"] = seconds / setup.fullSeconds;
        if (!sameBytes(setup.source, copy)) state.SkipWithError("the copy differs");
    }
    Poco::Process::kill(server);
    server.wait();
}

void BM_Crc(benchmark::State& state)
{
    TransferSetup& setup = transferSetup();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string crc;
        Util::getFileCRC(setup.source, crc, 0, kTransferBenchSize);
        const double seconds = Bench::millisSince(start) / 1000;
        state.SetIterationTime(seconds);
        if (setup.fullSeconds > 0) state.counters["share_of_full"] = seconds / setup.fullSeconds;
    }
}

}  // namespace

BENCHMARK(BM_TransferFull)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TransferResume)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TlsCopy)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Crc)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

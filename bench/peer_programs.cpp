// Two connected programs, north and south (the end-to-end suites' TwoComputers), each with the
// "peergroup" fixture plug-in, whose service is its own twin on the other computer; beside, in
// the same run, the same bytes on plain loopback connections. The programs run on the server
// cores, the clients on the others.
//   BM_NoteOneWay: one 64-byte note from north's service to south's: the time from the moment
//   the sending service hands it on to its arrival at the twin (the machine's monotonic clock,
//   which both programs read). p50 and p99.
//   BM_PlainPostOneWay: a plain HTTP POST of the same 64 bytes on a new connection to a POCO
//   web server on 127.0.0.1, from the moment the client opens the connection until the
//   server has read the body. p50 and p99.
//   Aim: the note's p50 under 10 ms.
//   BM_MegabyteNotes: 16 notes of 1 MiB on channel 1 (the file-transfer road, through the
//   throttle; no speed limit set) from north to south, from the first note handed on until the
//   last has arrived.
//   BM_TlsPair: 1 MiB written through a TLS socket pair (POCO, loopback) until the reader
//   acknowledges it.
//   Aim: the notes at least 100 MB/s.
#define ORVANE_NO_GTEST
#include "BenchSupport.h"
#include "TlsPair.h"
#include "NginxServer.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Orvane;

const std::size_t kNoteBytes = 64;
const std::size_t kMegabyte = 1024 * 1024;
const int kMegabyteNotes = 16;

long long monotonicMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What south's twin received since the last call.
struct Notes {
    int count = 0;
    long long bytes = 0, first = 0, last = 0;
    std::vector<double> latencies;  // microseconds
};

Notes fetchNotes(const Test::OrvaneServer& computer)
{
    Notes notes;
    const Test::HttpReply reply = computer.curl("/app/peergroup/notes");
    std::vector<std::string> texts;
    if (!Test::xmlTexts(
            reply.body,
            {"/notes/count", "/notes/bytes", "/notes/first", "/notes/last", "/notes/latencies"},
            texts))
        return notes;
    notes.count = std::atoi(texts[0].c_str());
    notes.bytes = std::atoll(texts[1].c_str());
    notes.first = std::atoll(texts[2].c_str());
    notes.last = std::atoll(texts[3].c_str());
    Poco::StringTokenizer values(texts[4], ",", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& value : values) notes.latencies.push_back(std::atof(value.c_str()));
    return notes;
}

// Waits until `count` notes have arrived at south since the last fetch; adds them up.
bool awaitNotes(const Test::OrvaneServer& south, int count, Notes& total)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (total.count < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        const Notes more = fetchNotes(south);
        if (more.count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (total.count == 0) total.first = more.first;
        total.count += more.count;
        total.bytes += more.bytes;
        total.last = more.last;
        total.latencies.insert(total.latencies.end(), more.latencies.begin(), more.latencies.end());
    }
    return true;
}

// North and south, connected: north's hello has been answered.
class ProgramsSetup {
public:
    ProgramsSetup()
    {
        Bench::pinToServerCores();
        computers.reset(new Test::TwoComputers());
        Bench::pinToClientCores();
        const std::string south = computers->southPeer();
        connected = Test::TwoComputers::waitUntil([&]() {
            const Test::HttpReply reply =
                computers->north().curl("/app/CoreNetworkService/activecachedata");
            return Test::xmlText(reply.body, "/activecache/cacheitem[peerid='" + south +
                                                 "']/state") == "CONNECTED";
        });
        fetchNotes(computers->south());
    }

    std::unique_ptr<Test::TwoComputers> computers;
    bool connected = false;
};

ProgramsSetup& programs()
{
    static ProgramsSetup setup;
    return setup;
}

void BM_NoteOneWay(benchmark::State& state)
{
    ProgramsSetup& setup = programs();
    if (!setup.connected) {
        state.SkipWithError("the programs did not connect");
        return;
    }
    std::vector<double> latencies;
    const std::string send = "/app/peergroup/sendnote?bytes=" + std::to_string(kNoteBytes);
    for (auto _ : state) {
        setup.computers->north().curl(send);
        Notes notes;
        if (!awaitNotes(setup.computers->south(), 1, notes) || notes.latencies.empty()) {
            state.SkipWithError("the note did not arrive");
            break;
        }
        latencies.push_back(notes.latencies.front());
        state.SetIterationTime(notes.latencies.front() / 1e6);
    }
    if (!latencies.empty()) {
        state.counters["p50_ms"] = Bench::percentile(latencies, 50) / 1000;
        state.counters["p99_ms"] = Bench::percentile(latencies, 99) / 1000;
    }
}

// A web server on 127.0.0.1 that notes when it has read each request's body.
class PlainPostServer {
public:
    PlainPostServer()
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_server.reset(new Poco::Net::HTTPServer(new Factory(*this), socket, params));
        m_server->start();
    }
    ~PlainPostServer() { m_server->stopAll(true); }
    int port() const { return m_server->port(); }
    long long lastRead() const { return m_lastRead; }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(PlainPostServer& server) : m_owner(server) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            std::string body;
            Poco::StreamCopier::copyToString(request.stream(), body);
            m_owner.m_lastRead = monotonicMicros();
            response.setContentLength(0);
            response.send();
        }

    private:
        PlainPostServer& m_owner;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(PlainPostServer& server) : m_owner(server) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_owner);
        }

    private:
        PlainPostServer& m_owner;
    };

    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    std::atomic<long long> m_lastRead{0};
};

void BM_PlainPostOneWay(benchmark::State& state)
{
    Bench::pinToServerCores();
    static PlainPostServer server;
    Bench::pinToClientCores();
    const std::string body(kNoteBytes, 'n');
    std::vector<double> latencies;
    for (auto _ : state) {
        const long long start = monotonicMicros();
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server.port()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/note",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        const double micros = static_cast<double>(server.lastRead() - start);
        latencies.push_back(micros);
        state.SetIterationTime(micros / 1e6);
    }
    if (!latencies.empty()) {
        state.counters["p50_ms"] = Bench::percentile(latencies, 50) / 1000;
        state.counters["p99_ms"] = Bench::percentile(latencies, 99) / 1000;
    }
}

void BM_MegabyteNotes(benchmark::State& state)
{
    ProgramsSetup& setup = programs();
    if (!setup.connected) {
        state.SkipWithError("the programs did not connect");
        return;
    }
    const std::string send = "/app/peergroup/sendnote?channel=1&bytes=" +
                             std::to_string(kMegabyte) + "&count=" + std::to_string(kMegabyteNotes);
    for (auto _ : state) {
        setup.computers->north().curl(send);
        Notes notes;
        if (!awaitNotes(setup.computers->south(), kMegabyteNotes, notes) ||
            notes.latencies.empty()) {
            state.SkipWithError("the notes did not arrive");
            break;
        }
        // From the first note handed on to the last one's arrival.
        const double seconds = (notes.last - (notes.first - notes.latencies.front())) / 1e6;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kMegabyteNotes * kMegabyte);
}

void BM_TlsPair(benchmark::State& state) { Bench::measureTlsPair(state); }

}  // namespace

BENCHMARK(BM_NoteOneWay)->UseManualTime()->Iterations(100);
BENCHMARK(BM_PlainPostOneWay)->UseManualTime()->Iterations(100);
BENCHMARK(BM_MegabyteNotes)->UseManualTime()->Iterations(5);
BENCHMARK(BM_TlsPair)->UseRealTime();

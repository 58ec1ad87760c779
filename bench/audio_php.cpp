// The web server's child programs beside the same programs started directly, in the same run.
//   BM_OggFirstBytes: an ogg file streamed at 56 kbit/s (decoder and encoder through the
//   piped launcher) to a loopback client; time to the first 8,000 bytes of MP3, beside
//   "ffmpeg | lame" started directly and read from its pipe. Aim: ratio <= 1.5.
//   BM_PhpPage: a one-line PHP page through "/dyn/" (php-cgi as a CGI script), p50 of the
//   whole request, beside php-cgi run directly with the same environment. Aim: at most 20 ms
//   above it.
#include "BenchSupport.h"

#include "AudioEncoding.h"
#include "CoreHTTPHandlers.h"
#include "DynEnvironment.h"

#include "orvane/platform/PipedProcess.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::millisSince;
using Orvane::Platform::PipedProcess;
using Clock = std::chrono::steady_clock;

// At 56 kbit/s this is about 1.14 seconds of sound (64,000 bits / 56,000), while the 30-second
// tone yields about 210,000 bytes, so a working stream reaches the mark long before it ends.
const std::size_t FIRST_BYTES = 8000;

/// A Poco server on 127.0.0.1 whose every request runs one function.
class LoopbackServer {
public:
    typedef std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>
        Handle;
    // Port 0 lets the system pick a free port, which port() then reports, so no fixed port has to
    // be free on the machine.
    explicit LoopbackServer(Handle handle)
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        // With keep-alive off a connection carries one request and is closed after it, although
        // the clients here send HTTP/1.1 without asking for that.
        params->setKeepAlive(false);
        // The HTTPServer takes ownership of the factory, and the socket is a counted handle, so
        // the local one may go out of scope while the server goes on listening.
        _server.reset(new Poco::Net::HTTPServer(new Factory(std::move(handle)), socket, params));
        _server->start();
    }
    // Passing true also ends connections still being served, which matters because
    // firstBytesFromServer hangs up in mid-stream. What the function refers to must outlive this
    // object, so the benchmarks declare such data before the server.
    ~LoopbackServer() { _server->stopAll(true); }
    unsigned short port() const { return _server->port(); }

private:
    // Poco deletes the handler after its request, so it holds only a reference to the function and
    // the factory keeps the one copy.
    struct Forward : public Poco::Net::HTTPRequestHandler {
        explicit Forward(const Handle& h) : handle(h) {}
        void handleRequest(Poco::Net::HTTPServerRequest& q,
                           Poco::Net::HTTPServerResponse& r) override
        {
            handle(q, r);
        }
        const Handle& handle;
    };
    // Owns the function for the life of the server. Requests can run on several server threads at
    // once, and they all call this same object.
    struct Factory : public Poco::Net::HTTPRequestHandlerFactory {
        explicit Factory(Handle h) : handle(std::move(h)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Forward(handle);
        }
        Handle handle;
    };
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

/// A folder of its own, removed at the end.
struct Folder {
    Folder() : path(Poco::TemporaryFile::tempName()) { Poco::File(path).createDirectories(); }
    ~Folder() { Poco::File(path).remove(true); }
    std::string path;
};

/// A 30-second ogg tone, made once.
const std::string& oggFile()
{
    // Declared before the path because the path's initialiser writes into this folder. Being
    // static, it is removed only when the program exits, so later callers still find the file.
    static Folder folder;
    static const std::string path = [] {
        const std::string file = folder.path + "/tone.ogg";
        PipedProcess::Options options;
        // The sound comes from ffmpeg's own sine generator, so the benchmark needs no input file.
        options.arguments = {"-v",    "error",     "-f",
                             "lavfi", "-i",        "sine=frequency=440:duration=30",
                             "-c:a",  "libvorbis", file};
        PipedProcess ffmpeg("ffmpeg", options);
        // An ogg file is complete only once ffmpeg has exited, so the path is not handed out
        // before this wait, which is limited to one minute.
        ffmpeg.waitFor(std::chrono::milliseconds(60000));
        return file;
    }();
    return path;
}

/// Milliseconds until `bytes` body bytes of GET / arrived from the server on `port`.
double firstBytesFromServer(unsigned short port, std::size_t bytes)
{
    // The clock starts before the connect, so the connection, the request and the start of the
    // server's child programs all count. A result of 0 stands for a failed stream.
    const Clock::time_point start = Clock::now();
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string received;
    char buffer[16384];
    // Stays npos until the blank line after the headers is seen. The loop tests that first, so the
    // subtraction never runs on npos. With headers ending at offset 104, the loop stops once 8,104
    // bytes have arrived.
    std::string::size_type bodyStart = std::string::npos;
    // Chunk-size lines add a few bytes: count them as body, as a client must read them too.
    while (bodyStart == std::string::npos || received.size() - bodyStart < bytes) {
        const int got = socket.receiveBytes(buffer, sizeof buffer);
        if (got <= 0) return 0;
        received.append(buffer, static_cast<std::size_t>(got));
        if (bodyStart == std::string::npos) {
            // Searches everything received so far, not just the latest read, so a separator split
            // between two reads is still found.
            const std::string::size_type end = received.find("\r\n\r\n");
            if (end != std::string::npos) bodyStart = end + 4;
        }
    }
    // Taken before the close, so that hanging up is not part of the figure.
    const double ms = millisSince(start);
    socket.close();
    return ms;
}

/// Milliseconds until `bytes` bytes came out of "ffmpeg | lame" started directly.
double firstBytesDirect(const std::string& path, std::size_t bytes)
{
    // Started before the shell is launched, so process start-up counts here as it does through the
    // server.
    const Clock::time_point start = Clock::now();
    PipedProcess::Options options;
    // The shell receives the path as $0 and expands it inside quotes, so spaces in it need no
    // escaping. The rate of 56 equals the one given to encodeMp3, which keeps the two streams
    // comparable.
    options.arguments = {"-c", "ffmpeg -v quiet -i \"$0\" -f wav - | lame --silent -b 56 - -",
                         path};
    PipedProcess pipeline("/bin/sh", options);
    std::vector<char> buffer(bytes);
    std::size_t have = 0;
    while (have < bytes) {
        std::size_t count = 0;
        // A read may bring less than was asked for, so the loop goes on at the offset reached and
        // asks only for the rest, which keeps it inside the buffer.
        if (pipeline.read(buffer.data() + have, bytes - have, std::chrono::milliseconds(-1),
                          count) != PipedProcess::ReadStatus::Data)
            return 0;
        have += count;
    }
    // The value is computed before the pipeline object is destroyed, so ending the child processes
    // is not timed.
    return millisSince(start);
}

// Both ways run in turn within an iteration, so a change in machine load touches both. The tone is
// made before the loop and stays out of the times.
void BM_OggFirstBytes(benchmark::State& state)
{
    const std::string path = oggFile();
    LoopbackServer server([&](Poco::Net::HTTPServerRequest& q, Poco::Net::HTTPServerResponse& r) {
        Orvane::Core::encodeMp3(q, r, path, 56);
    });
    std::vector<double> ours, direct;
    for (auto _ : state) {
        ours.push_back(firstBytesFromServer(server.port(), FIRST_BYTES));
        direct.push_back(firstBytesDirect(path, FIRST_BYTES));
        // Manual time is given in seconds, hence the division. Only the server's time becomes the
        // benchmark's own; the direct run appears in the counters.
        state.SetIterationTime(ours.back() / 1e3);
        if (ours.back() == 0 || direct.back() == 0) state.SkipWithError("a stream failed");
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["direct_ms"] = median(direct);
    // The floor of 0.001 ms prevents a division by zero when the direct runs failed and gave 0.
    state.counters["ratio"] = median(ours) / std::max(median(direct), 1e-3);
}
BENCHMARK(BM_OggFirstBytes)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The plug-ins folder with one loaded plug-in, "bench", whose page is one line.
struct BenchDyn : public Orvane::Core::DynEnvironment {
    std::string folder;
    std::string programFolder() const override { return folder; }
    std::string phpProgram() const override { return "/usr/bin/php-cgi"; }
    bool isPluginLoaded(const std::string& key) const override { return key == "plugins/bench/"; }
    std::string pluginAuthentication(const std::string&) const override { return ""; }
    std::vector<std::string> profileVariables() const override { return {}; }
};

// Times a whole request on a new connection, up to the end of the body. Any body other than
// exactly "hello", such as an error page, gives 0.
double phpThroughServer(unsigned short port)
{
    const Clock::time_point start = Clock::now();
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request("GET", "/dyn/bench/index.php", "HTTP/1.1");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return body == "hello" ? millisSince(start) : 0;
}

double phpDirect(const std::string& folder)
{
    const Clock::time_point start = Clock::now();
    PipedProcess::Options options;
    // php-cgi takes its request from these variables. REDIRECT_STATUS is needed because builds
    // with the redirect check refuse to run a script without it. SCRIPT_FILENAME is relative and
    // resolves against the working directory set below.
    options.environment = {"GATEWAY_INTERFACE=CGI/1.1",
                           "REDIRECT_STATUS=1",
                           "REQUEST_METHOD=GET",
                           "QUERY_STRING=",
                           "SCRIPT_NAME=/dyn/bench/index.php",
                           "SCRIPT_FILENAME=plugins/bench/index.php",
                           "SERVER_NAME=127.0.0.1",
                           "SERVER_PORT=80",
                           "SERVER_PROTOCOL=HTTP/1.1",
                           "CONTENT_LENGTH=0"};
    options.workingDirectory = folder;
    options.error = PipedProcess::Stream::Pipe;
    PipedProcess php("/usr/bin/php-cgi", options);
    std::string out;
    char buffer[8192];
    std::size_t count = 0;
    while (php.read(buffer, sizeof buffer, std::chrono::milliseconds(-1), count) ==
           PipedProcess::ReadStatus::Data)
        out.append(buffer, count);
    php.waitFor(std::chrono::milliseconds(-1));
    // php-cgi prints its headers before the page, so the text is searched for rather than compared
    // whole. The time includes the wait for the process to exit.
    return out.find("hello") != std::string::npos ? millisSince(start) : 0;
}

// The folder is declared before the server and is therefore removed after the server has stopped.
void BM_PhpPage(benchmark::State& state)
{
    Folder folder;
    Poco::File(folder.path + "/plugins/bench").createDirectories();
    // The temporary stream is closed at the end of this statement, so the page is on disk before
    // the first request.
    std::ofstream(folder.path + "/plugins/bench/index.php") << "<?php echo 'hello';";
    auto env = std::make_shared<BenchDyn>();
    env->folder = folder.path;
    // The environment is shared by the whole process, so it is installed before the server can
    // take a request and taken out again after the last one is answered.
    Orvane::Core::DynEnvironment::install(env);
    LoopbackServer server([](Poco::Net::HTTPServerRequest& q, Poco::Net::HTTPServerResponse& r) {
        Orvane::Core::CoreHTTPHandlers::getDyn(q, r);
    });
    std::vector<double> ours, direct;
    for (auto _ : state) {
        ours.push_back(phpThroughServer(server.port()));
        direct.push_back(phpDirect(folder.path));
        state.SetIterationTime(ours.back() / 1e3);
        if (ours.back() == 0 || direct.back() == 0) state.SkipWithError("a page failed");
    }
    Orvane::Core::DynEnvironment::install(nullptr);
    state.counters["ours_p50_ms"] = median(ours);
    state.counters["direct_p50_ms"] = median(direct);
    // A difference, not a ratio: medians of 35 ms and 20 ms would give 15, within the aim of 20.
    state.counters["above_ms"] = median(ours) - median(direct);
}
BENCHMARK(BM_PhpPage)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// A 100 MB download through the relay beside the same download straight from the web server,
// on loopback: curl through the stand-in relay's proxy port, the relay's TLS tunnel and the
// tunnel client (run here, on its own thread, as the relay service runs it) to a plain HTTP
// server that sends 100 MB from memory; and curl straight to that server. Alternating rounds.
// Aim: at least 50 MB/s through the relay while no session pauses (paused_channels 0: a
// session pauses when its channel holds more than 50 frames the relay has not taken yet, and
// then looks again once a second). relay_MBps / straight_MBps is the ratio.

#include "BenchSupport.h"
#include "tunnel_client_local.h"

#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace {

const std::size_t kDownloadBytes = 100u * 1024 * 1024;

/// Sends kDownloadBytes of a fixed pattern to every request.
class PatternHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit PatternHandler(const std::string& block) : _block(block) {}
    void handleRequest(Poco::Net::HTTPServerRequest&,
                       Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType("application/octet-stream");
        response.setContentLength64(static_cast<Poco::Int64>(kDownloadBytes));
        std::ostream& out = response.send();
        for (std::size_t sent = 0; sent < kDownloadBytes && out; sent += _block.size())
            out.write(_block.data(), static_cast<std::streamsize>(_block.size()));
    }

private:
    const std::string& _block;
};

class PatternFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit PatternFactory(const std::string& block) : _block(block) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override
    {
        return new PatternHandler(_block);
    }

private:
    const std::string& _block;
};

/// The tunnel's view of this process: the stand-in relay, the web server, the account's
/// token; it counts each pause of a session (its first wait and each look again).
class BenchTunnelEnvironment : public Core::TunnelEnvironment {
public:
    bool relayIP(std::string& address) override
    {
        address = "127.0.0.1";
        return true;
    }
    void relayVerified(const std::string&) override {}
    int relayPort() const override { return relay; }
    int webPort() const override { return web; }
    Data::PeerID peerID() const override { return Data::PeerID("north@127.0.0.1"); }
    std::string authToken() const override { return token; }
    std::string translate(const std::string& text) const override { return text; }
    void relayActive(bool) override {}
    void relayStatus(const std::string&) override {}
    void relayIsHTTPS(bool) override {}
    void relayExpiry(const std::string&) override {}
    void relayAddress(const Poco::Net::SocketAddress&) override {}
    void localPortOpened(int) override {}
    long pauseMillis() const override
    {
        ++pauses;
        return 1000;
    }

    int relay = 0;
    int web = 0;
    std::string token;
    mutable std::atomic<long> pauses{0};
};

/// The relay key, the stand-in services with their relay, the web server and a verified
/// tunnel, made once.
class RelaySetup {
public:
    RelaySetup() : _block(1 << 16, '\0')
    {
        for (std::size_t i = 0; i < _block.size(); ++i) _block[i] = static_cast<char>(i % 251);
        const std::string key = _keys.file("relay.pem");
        check(Test::runTool("openssl",
                            {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                             "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key}),
              "openssl genpkey");
        check(Test::runTool("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER", "-out",
                                        _keys.file("relay.der")}),
              "openssl pkey");
        Orvane::Settings()->getConfigEx()->setValue(
            Plugin::RELAY_PUBLIC_KEY_SETTING, Test::toHex(Test::readFile(_keys.file("relay.der"))));
        _services.reset(new Test::ServicesProcess(0, key));
        const Test::ToolResult created =
            Test::runTool("curl", {"-sS", "--cacert", Test::testPKI().caFile,
                                   "https://" + _services->hostAndPort() +
                                       "/app/domain/createid?id=north&email=north%40example.org"});
        std::smatch token;
        if (!std::regex_search(created.out, token, std::regex("<message>([0-9a-f]+)</message>")))
            throw std::runtime_error("no token: " + created.out);

        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(4);
        _web.reset(new Poco::Net::HTTPServer(
            new PatternFactory(_block),
            Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)), params));
        _web->start();

        environment = std::make_shared<BenchTunnelEnvironment>();
        environment->relay = _services->relayPort();
        environment->web = _web->port();
        environment->token = token[1];
        _context.set_verify_mode(boost::asio::ssl::verify_none);
        _client.reset(new Core::tunnel_client_local(_io, _context, environment));
        _runner = std::thread([this] {
            boost::asio::io_service::work keep(_io);
            _io.run();
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!verified()) {
            if (std::chrono::steady_clock::now() > end)
                throw std::runtime_error("the tunnel was not verified");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const std::string& line : _services->relayLog())
            if (line.compare(0, 9, "VERIFIED ") == 0) relayHost = line.substr(9);
    }
    ~RelaySetup()
    {
        _io.post([this] { _client->stop(); });
        _io.stop();
        _runner.join();
        _io.restart();
        _io.run();
        _client.reset();
        _web->stopAll(true);
        _services->stop();
    }

    /// Bytes per second of one download by curl with `args` (0 when it failed or fell short).
    static double download(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-sS", "--max-time", "300", "-o", "/dev/null", "-w",
                                   "%{size_download} %{time_total}"});
        const Test::ToolResult r = Test::runTool("curl", args);
        double size = 0, seconds = 0;
        std::istringstream(r.out) >> size >> seconds;
        if (r.exitCode != 0 || size != static_cast<double>(kDownloadBytes) || seconds <= 0)
            return 0;
        return size / seconds;
    }
    std::string straightURL() const
    {
        return "http://127.0.0.1:" + std::to_string(_web->port()) + "/big.bin";
    }
    std::string proxy() const
    {
        return "http://127.0.0.1:" + std::to_string(_services->proxyPort());
    }

    std::shared_ptr<BenchTunnelEnvironment> environment;
    std::string relayHost;

private:
    static void check(const Test::ToolResult& r, const std::string& what)
    {
        if (r.exitCode != 0) throw std::runtime_error(what + ": " + r.err);
    }
    bool verified()
    {
        std::promise<bool> answer;
        _io.post([&] { answer.set_value(_client->verified()); });
        return answer.get_future().get();
    }

    std::string _block;
    Test::TempDir _keys;
    std::unique_ptr<Test::ServicesProcess> _services;
    std::unique_ptr<Poco::Net::HTTPServer> _web;
    boost::asio::io_service _io;
    boost::asio::ssl::context _context{boost::asio::ssl::context::sslv23_client};
    std::unique_ptr<Core::tunnel_client_local> _client;
    std::thread _runner;
};

void BM_RelayDownload100MB(benchmark::State& state)
{
    static RelaySetup setup;
    std::vector<double> straight, relayed;
    long pausedChannels = 0;
    const long pausesBefore = setup.environment->pauses;
    for (auto _ : state) {
        straight.push_back(RelaySetup::download({setup.straightURL()}));
        const long before = setup.environment->pauses;
        relayed.push_back(
            RelaySetup::download({"-x", setup.proxy(), "http://" + setup.relayHost + "/big.bin"}));
        if (setup.environment->pauses != before) ++pausedChannels;
        if (straight.back() <= 0 || relayed.back() <= 0) {
            state.SkipWithError("a download failed");
            break;
        }
    }
    const double mb = 1024.0 * 1024.0;
    state.counters["straight_MBps"] = Bench::median(straight) / mb;
    state.counters["relay_MBps"] = Bench::median(relayed) / mb;
    state.counters["ratio"] =
        Bench::median(straight) > 0 ? Bench::median(relayed) / Bench::median(straight) : 0;
    state.counters["paused_channels"] = static_cast<double>(pausedChannels);
    state.counters["pause_waits"] = static_cast<double>(setup.environment->pauses - pausesBefore);
}
BENCHMARK(BM_RelayDownload100MB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace Orvane

#pragma once
// The peers and clients of the web benchmarks: nginx from a configuration written here, on its
// own loopback port and the servers' two cores, and the clients' tools (curl, wrk) on the
// other cores. The servers' cores are the first two of those the benchmark was started on
// (`taskset -c 2-7 bench_files` puts the servers on 2 and 3, the clients on 4 to 7).
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane {
namespace Bench {

/// The cores this process was started on (its affinity before any pinning), lowest first.
inline const std::vector<int>& startCores()
{
    static const std::vector<int> cores = [] {
        std::vector<int> found;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) found.push_back(c);
        }
        if (found.empty()) found.push_back(0);
        return found;
    }();
    return cores;
}
/// Read before main, so that a benchmark that pins itself first still sees where it started.
inline const bool startCoresRead = !startCores().empty();

/// The servers' cores: the first two the process was started on (one where it has one).
inline std::vector<int> serverCoreList()
{
    const std::vector<int>& all = startCores();
    return std::vector<int>(all.begin(), all.begin() + std::min<std::size_t>(2, all.size()));
}

/// The clients' cores: those the process was started on, less the servers' two (all of
/// them where fewer than four are left to it).
inline std::vector<int> clientCoreList()
{
    const std::vector<int>& all = startCores();
    return all.size() > 3 ? std::vector<int>(all.begin() + 2, all.end()) : all;
}

/// `cores` as taskset reads them ("2,3").
inline std::string coreText(const std::vector<int>& cores)
{
    std::string text;
    for (int c : cores) text += (text.empty() ? "" : ",") + std::to_string(c);
    return text;
}

/// The servers' cores as taskset reads them.
inline std::string serverCores() { return coreText(serverCoreList()); }

/// The clients' cores as taskset reads them.
inline std::string clientCores() { return coreText(clientCoreList()); }

/// Keeps the calling thread (and what it starts later) on `cores`.
inline void pinTo(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

/// Keeps this process (and what it starts later) on the servers' two cores.
inline void pinToServerCores() { pinTo(serverCoreList()); }

/// Moves the calling thread onto the clients' cores.
inline void pinToClientCores() { pinTo(clientCoreList()); }

/// One GET of `url` on a new connection, with "Cookie: `cookie`" unless it is empty; the
/// answer's head in `response`, the whole body copied to `body`.
inline void getOnNewConnection(const std::string& url, const std::string& cookie,
                               Poco::Net::HTTPResponse& response, std::ostream& body)
{
    const Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setKeepAlive(false);
    Poco::Net::HTTPRequest request("GET", uri.getPathAndQuery(), "HTTP/1.1");
    if (!cookie.empty()) request.set("Cookie", cookie);
    session.sendRequest(request);
    Poco::StreamCopier::copyStream(session.receiveResponse(response), body);
}

/// Runs a program with an argument vector; its standard output.
inline std::string run(const std::string& program, const std::vector<std::string>& args)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle = Poco::Process::launch(program, args, nullptr, &out, nullptr);
    Poco::PipeInputStream stream(out);
    std::string text;
    Poco::StreamCopier::copyToString(stream, text);
    handle.wait();
    return text;
}

/// A free TCP port on 127.0.0.1.
inline unsigned short freePort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

/// Waits (up to 4 s) until something accepts connections on `port`.
inline void waitForPort(unsigned short port)
{
    for (int i = 0; i < 200; ++i) {
        try {
            Poco::Net::StreamSocket probe(Poco::Net::SocketAddress("127.0.0.1", port));
            return;
        } catch (const Poco::Exception&) {
            Poco::Thread::sleep(20);
        }
    }
}

/// nginx serving `root` with keep-alive off while the object lives. `locations` is added to
/// the server block (for example "location /ui/ { gzip_static on; }"), `main` to the main
/// context (for example a "load_module" line); its work files live in `prefix`.
class NginxServer {
public:
    NginxServer(const std::string& root, const std::string& prefix,
                const std::string& locations = "", const std::string& main = "")
        : _port(freePort())
    {
        Poco::File(prefix + "/tmp").createDirectories();
        std::ofstream conf(prefix + "/nginx.conf");
        conf << main << "\n";
        if (::geteuid() == 0) conf << "user root;\n";
        conf << "daemon off;\nworker_processes 2;\npid " << prefix << "/nginx.pid;\n"
             << "error_log " << prefix << "/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n  keepalive_timeout 0;\n  sendfile on;\n"
             << "  client_body_temp_path " << prefix << "/tmp;\n"
             << "  proxy_temp_path " << prefix << "/tmp;\n"
             << "  fastcgi_temp_path " << prefix << "/tmp;\n"
             << "  uwsgi_temp_path " << prefix << "/tmp;\n"
             << "  scgi_temp_path " << prefix << "/tmp;\n"
             << "  types { text/javascript js; text/xml xml; }\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << _port << ";\n    root " << root << ";\n    "
             << locations << "\n  }\n}\n";
        conf.close();
        _process.reset(new Poco::ProcessHandle(
            Poco::Process::launch("taskset", {"-c", serverCores(), "nginx", "-c",
                                              prefix + "/nginx.conf", "-p", prefix})));
        waitForPort(_port);
    }
    ~NginxServer()
    {
        Poco::Process::requestTermination(_process->id());
        _process->wait();
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    /// The master process's id (its workers are its children).
    int pid() const { return _process->id(); }

    /// "http://127.0.0.1:<port>" followed by `target`.
    std::string url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + target;
    }

private:
    unsigned short _port;
    std::unique_ptr<Poco::ProcessHandle> _process;
};

/// wrk's figures for one run of 8 clients.
struct WrkFigures {
    double requestsPerSecond = 0;
    double p50Millis = 0;
    double p99Millis = 0;
};

/// Runs wrk (4 threads, 8 connections, `seconds`, "Connection: close" unless `keepAlive`, when
/// the clients ask to keep their connections as browsers do) on `url` with the extra arguments
/// (headers, a script) and reads its figures.
inline WrkFigures runWrk(const std::string& url, const std::vector<std::string>& extra = {},
                         int seconds = 5, bool keepAlive = false)
{
    std::vector<std::string> args = {
        "-c",       clientCores(), "wrk", "-t", "4", "-c", "8", "-d", std::to_string(seconds) + "s",
        "--latency"};
    if (!keepAlive) args.insert(args.end(), {"-H", "Connection: close"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const std::string out = run("taskset", args);
    WrkFigures figures;
    auto after = [&out](const std::string& label) {
        const std::string::size_type at = out.find(label);
        return at == std::string::npos ? std::string() : out.substr(at + label.size(), 20);
    };
    figures.requestsPerSecond = std::atof(after("Requests/sec:").c_str());
    // Latency lines read "50%  1.23ms" (or "us" / "s").
    auto millis = [&after](const std::string& label) {
        std::istringstream text(after(label));
        double value = 0;
        std::string unit;
        text >> value;
        std::getline(text, unit);
        if (unit.find("us") == 0) return value / 1000;
        if (unit.find("ms") == 0) return value;
        if (unit.find('s') == 0) return value * 1000;
        return value;
    };
    figures.p50Millis = millis(" 50%");
    figures.p99Millis = millis(" 99%");
    return figures;
}

}  // namespace Bench
}  // namespace Orvane

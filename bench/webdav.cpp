// The WebDAV method objects beside Apache 2 with mod_dav_fs, in the same run.
//
// One folder serves both: a Poco server whose requests run through the method objects (as the
// web server's front runs them for a drive path; GET through sendFileResponse) and Apache with
// mod_dav_fs from a configuration written here (another loopback port, keep-alive off). Both
// servers run on two cores of their own, curl on the other cores; the same curl command goes
// to each in every iteration. The page cache is warm.
//   BM_PropfindLargeFolder: PROPFIND, Depth 1, no body, of a folder of 10,000 files; seconds
//   of each. Aim: ours < 1 s and ratio (ours / Apache) <= 1.5.
//   BM_Put: PUT of a 1 GiB file; MB/s of each. Aim: ours >= 300 and ratio >= 0.8.
//   BM_Get: GET of that file; MB/s of each. Aim: ours >= 300 and ratio >= 0.9.
// The BM_Program* variants send the same commands to the running program instead (the web
// server with its WebDAV front: the owner's Basic authentication, the drive path
// "/Drive_root" + folder, "/Drive" downloads), with the stand-in of the plug-in "zuzevorizo"
// that WebDAV needs; built where the end-to-end tests' harness and that stand-in are.
#ifdef ORVANE_BENCH_PROGRAM
#define ORVANE_NO_GTEST
#include "support/OrvaneServer.h"
#endif
#include "BenchSupport.h"
#include "NginxServer.h"
#include "WebDAVProcessor.h"
#include "files/FileSending.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/DigestEngine.h>
#include <Poco/Process.h>
#include <Poco/SHA1Engine.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::clientCores;
using Orvane::Bench::median;
using Orvane::Bench::run;

const std::int64_t LARGE = 1LL << 30;
const int FOLDER_FILES = 10000;
/// The password the benchmark's owner types.
const std::string PASSWORD = "bench-dav-pass";

/// Serves the folder as the front serves a drive path.
class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(const std::string& root) : _root(root) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        const std::string path = Poco::URI(request.getURI()).getPath();
        const std::string local = _root + path;
        if (request.getMethod() == "GET") {
            Orvane::Core::sendFileResponse(request, response, local, "application/octet-stream", "",
                                           "", "");
            return;
        }
        std::string base = path;
        if (base.back() != '/' && Poco::File(local).exists() && Poco::File(local).isDirectory())
            base += "/";
        Orvane::Core::WebDAVProcessor processor(true);
        boost::shared_ptr<Orvane::Core::WebDAVRequest> method = processor.parseRequest(request);
        if (!method || !processor.processRequest(method, request, response, local, base, "")) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
            response.setContentLength(0);
            response.send();
        }
    }

private:
    const std::string& _root;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(const std::string& root) : _root(root) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(_root);
    }

private:
    const std::string& _root;
};

/// Apache 2 with mod_dav_fs serving `root` while the object lives; its work files in `prefix`.
class ApacheDav {
public:
    ApacheDav(const std::string& root, const std::string& prefix) : _port(Orvane::Bench::freePort())
    {
        Poco::File(prefix).createDirectories();
        const std::string modules = "/usr/lib/apache2/modules/";
        std::ofstream conf(prefix + "/httpd.conf");
        conf << "ServerRoot " << prefix << "\nListen 127.0.0.1:" << _port << "\n"
             << "ServerName 127.0.0.1\nPidFile " << prefix << "/httpd.pid\n"
             << "ErrorLog " << prefix << "/error.log\nLogLevel warn\n"
             << "LoadModule mpm_event_module " << modules << "mod_mpm_event.so\n"
             << "LoadModule authz_core_module " << modules << "mod_authz_core.so\n"
             << "LoadModule dav_module " << modules << "mod_dav.so\n"
             << "LoadModule dav_fs_module " << modules << "mod_dav_fs.so\n"
             << "KeepAlive Off\nLimitRequestBody 0\nDavLockDB " << prefix << "/DavLock\n"
             << "DocumentRoot " << root << "\n<Directory " << root << ">\n"
             << "  Dav On\n  Require all granted\n</Directory>\n";
        // As root Apache serves as the user "daemon", who must be able to write there.
        if (::geteuid() == 0) {
            conf << "User daemon\nGroup daemon\n";
            run("chmod", {"-R", "a+rwX", root, prefix});
        }
        conf.close();
        _process.reset(new Poco::ProcessHandle(Poco::Process::launch(
            "taskset", {"-c", Orvane::Bench::serverCores(), "/usr/sbin/apache2", "-f",
                        prefix + "/httpd.conf", "-DFOREGROUND"})));
        Orvane::Bench::waitForPort(_port);
    }
    ~ApacheDav()
    {
        Poco::Process::requestTermination(_process->id());
        _process->wait();
    }

    std::string url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + target;
    }

private:
    unsigned short _port;
    std::unique_ptr<Poco::ProcessHandle> _process;
};

/// The served folder and both servers, made on first use and stopped at exit.
class Setup {
public:
    Setup()
    {
        Orvane::Bench::pinToServerCores();
        _root = _folder.path() + "/root";
        Poco::File(_root + "/many").createDirectories();
        for (int i = 0; i < FOLDER_FILES; ++i)
            std::ofstream(_root + "/many/file-" + std::to_string(i) + ".txt") << i;
        // 1 GiB of bytes that do not repeat within a block of 1 MiB.
        _upload = _folder.path() + "/upload.bin";
        std::string block(1 << 20, '\0');
        std::mt19937 random(3);
        for (char& c : block) c = static_cast<char>(random());
        std::ofstream out(_upload, std::ios::binary);
        for (std::int64_t i = 0; i < LARGE / static_cast<std::int64_t>(block.size()); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.close();
        run("cp", {_upload, _root + "/large.bin"});

        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(15);
        params->setMaxQueued(25);
        params->setKeepAlive(false);
        _server.reset(new Poco::Net::HTTPServer(new Factory(_root), socket, params));
        _server->start();
        _ourPort = socket.address().port();
        _apache.reset(new ApacheDav(_root, _folder.path() + "/apache"));
#ifdef ORVANE_BENCH_PROGRAM
        Orvane::Test::OrvaneServer::Options options;
        options.programFiles[Orvane::Test::buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
        _program.reset(new Orvane::Test::OrvaneServer(options));
        Poco::SHA1Engine sha1;
        sha1.update(PASSWORD);
        _program->createAndLogIn("benchdav", Poco::DigestEngine::digestToHex(sha1.digest()),
                                 "benchdav@example.com");
#endif
    }
    ~Setup()
    {
#ifdef ORVANE_BENCH_PROGRAM
        _program.reset();
#endif
        _apache.reset();
        if (_server) _server->stopAll(true);
    }

    std::string ours(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(_ourPort) + target;
    }
    std::string apache(const std::string& target) const { return _apache->url(target); }
#ifdef ORVANE_BENCH_PROGRAM
    /// The running program's URL of the served folder's `target`.
    std::string program(const std::string& target) const
    {
        return _program->url("/Drive_root" + _root + target);
    }
#endif
    const std::string& upload() const { return _upload; }

private:
    Poco::TemporaryFile _folder;
    std::string _root, _upload;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    std::unique_ptr<ApacheDav> _apache;
#ifdef ORVANE_BENCH_PROGRAM
    std::unique_ptr<Orvane::Test::OrvaneServer> _program;
#endif
    unsigned short _ourPort = 0;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// curl's figures for one request: the status, seconds in all, and bytes per second up or
/// down.
struct Curl {
    int status = 0;
    double seconds = 0;
    double upload = 0;
    double download = 0;
};

Curl curl(const std::string& url, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {
        "-c",   clientCores(),
        "curl", "-s",
        "-o",   "/dev/null",
        "-w",   "%{http_code} %{time_total} %{speed_upload} %{speed_download}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    std::istringstream figures(run("taskset", args));
    Curl c;
    figures >> c.status >> c.seconds >> c.upload >> c.download;
    return c;
}

/// Where "ours" is: the in-process method objects or the running program.
enum class Ours { METHODS, PROGRAM };

std::string ours(const Setup& s, Ours which, const std::string& target)
{
#ifdef ORVANE_BENCH_PROGRAM
    if (which == Ours::PROGRAM) return s.program(target);
#endif
    (void)which;
    return s.ours(target);
}

/// The owner's credentials for the program; none for the others.
std::vector<std::string> withCredentials(Ours which, std::vector<std::string> args)
{
    if (which == Ours::PROGRAM) args.insert(args.end(), {"-u", "benchdav:" + PASSWORD});
    return args;
}

void propfindLargeFolder(benchmark::State& state, Ours which)
{
    Setup& s = setup();
    const std::vector<std::string> args = {"-X", "PROPFIND", "-H", "Depth: 1"};
    std::vector<double> ours_, apache;
    for (auto _ : state) {
        const Curl o = curl(ours(s, which, "/many/"), withCredentials(which, args));
        const Curl a = curl(s.apache("/many/"), args);
        if (o.status != 207 || a.status != 207) state.SkipWithError("a PROPFIND failed");
        ours_.push_back(o.seconds);
        apache.push_back(a.seconds);
        state.SetIterationTime(o.seconds);
    }
    state.counters["ours_s"] = median(ours_);
    state.counters["apache_s"] = median(apache);
    state.counters["ratio"] = median(ours_) / median(apache);
}

void put(benchmark::State& state, Ours which)
{
    Setup& s = setup();
    std::vector<double> ours_, apache;
    for (auto _ : state) {
        const Curl o = curl(ours(s, which, "/put.bin"), withCredentials(which, {"-T", s.upload()}));
        const Curl a = curl(s.apache("/put.bin"), {"-T", s.upload()});
        if (o.status / 100 != 2 || a.status / 100 != 2) state.SkipWithError("a PUT failed");
        ours_.push_back(o.upload / 1e6);
        apache.push_back(a.upload / 1e6);
        state.SetIterationTime(o.seconds);
    }
    state.counters["ours_MBps"] = median(ours_);
    state.counters["apache_MBps"] = median(apache);
    state.counters["ratio"] = median(ours_) / median(apache);
    state.SetBytesProcessed(state.iterations() * LARGE);
}

void get(benchmark::State& state, Ours which)
{
    Setup& s = setup();
    std::vector<double> ours_, apache;
    for (auto _ : state) {
        const Curl o = curl(ours(s, which, "/large.bin"), withCredentials(which, {}));
        const Curl a = curl(s.apache("/large.bin"), {});
        if (o.status != 200 || a.status != 200) state.SkipWithError("a GET failed");
        ours_.push_back(o.download / 1e6);
        apache.push_back(a.download / 1e6);
        state.SetIterationTime(o.seconds);
    }
    state.counters["ours_MBps"] = median(ours_);
    state.counters["apache_MBps"] = median(apache);
    state.counters["ratio"] = median(ours_) / median(apache);
    state.SetBytesProcessed(state.iterations() * LARGE);
}

void BM_PropfindLargeFolder(benchmark::State& state) { propfindLargeFolder(state, Ours::METHODS); }
BENCHMARK(BM_PropfindLargeFolder)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
void BM_Put(benchmark::State& state) { put(state, Ours::METHODS); }
BENCHMARK(BM_Put)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_Get(benchmark::State& state) { get(state, Ours::METHODS); }
BENCHMARK(BM_Get)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef ORVANE_BENCH_PROGRAM
void BM_ProgramPropfindLargeFolder(benchmark::State& state)
{
    propfindLargeFolder(state, Ours::PROGRAM);
}
BENCHMARK(BM_ProgramPropfindLargeFolder)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
void BM_ProgramPut(benchmark::State& state) { put(state, Ours::PROGRAM); }
BENCHMARK(BM_ProgramPut)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_ProgramGet(benchmark::State& state) { get(state, Ours::PROGRAM); }
BENCHMARK(BM_ProgramGet)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

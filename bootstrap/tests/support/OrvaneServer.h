#pragma once
// OrvaneServer: the real program as a user runs it, for end-to-end suites. It starts the
// stand-in services and the orvane program (with the core plug-in) on 127.0.0.1 with a
// temporary program folder and data root, and offers curl with a cookie jar of its own.
// Build it once per suite (SetUpTestSuite): starting takes a second or two. In a test a
// sanitizer's report from the program fails the suite; programs without GoogleTest (the
// benchmarks) define ORVANE_NO_GTEST first.

#include "support/HttpRequest.h"
#include "support/PortLock.h"
#include "support/ProgramOutput.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>
#ifndef ORVANE_NO_GTEST
#include <gtest/gtest.h>
#endif

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

/// The stand-in services and one orvane program while the object lives.
class OrvaneServer {
public:
    /// A setting's value with the type the program reads it as: a text, an integer or a flag
    /// (`options.settings["WebReplyWaitMs"] = 50;`).
    struct Setting {
        Setting() : type("string") {}
        Setting(const char* text) : type("string"), value(text) {}
        Setting(std::string text) : type("string"), value(std::move(text)) {}
        Setting(int number) : type("int"), value(std::to_string(number)) {}
        Setting(bool flag) : type("bool"), value(flag ? "1" : "0") {}

        std::string type;   ///< the variant-row type name: "string", "int" or "bool"
        std::string value;  ///< the value as the row's text
    };

    struct Options {
        /// Installation settings added to the program folder's "config.xml" (name → value).
        std::map<std::string, Setting> settings;
        /// Extra files copied into the program folder (source path → name in the folder, which
        /// may lead through sub-folders: "plugins/explorer/explorer.so").
        std::map<std::string, std::string> programFiles;
        /// Programs the server finds first on its PATH (name → shell script text); by default
        /// only "xdg-open", which does nothing.
        std::map<std::string, std::string> programsOnPath;
        /// Called with the data root and the home folder just before the program starts, to
        /// lay out what the user's machine already holds.
        std::function<void(const std::string& dataRoot, const std::string& home)> beforeStart;
        /// The web server serves HTTPS ("EnableHTTPS" on in "config_pro.xml"); `url` then
        /// gives https addresses and curl trusts the program's own "serverca.pem".
        bool https = false;
        /// Another server's stand-in services to use instead of starting its own, so that
        /// several servers share one directory; it outlives this server and is not stopped
        /// with it.
        ServicesProcess* sharedServices = nullptr;
        /// The relay stays as a new profile has it (on): the profile tries a tunnel once
        /// online. Otherwise `createAndLogIn` switches it off, so that failed tunnels do not
        /// pause the peer network every few seconds.
        bool relay = false;
        /// The program starts with networking off ("NetworkAccess" 0) and `createAndLogIn`
        /// turns it on only once the relay is off, so that no relay starts at all (a relay
        /// started at log-in and stopped by the harness logs its failed connection).
        bool offlineUntilRelayOff = false;
        /// The one domain of the domain list; empty: the stand-in's "host:port".
        std::string domain;

        /// Copies `files` of the ready plug-in folder that the build path `folder` names into
        /// the program folder's "plugins/<name>/".
        void addPlugin(const std::string& folder, const std::string& name,
                       const std::vector<std::string>& files)
        {
            for (const std::string& file : files)
                programFiles[buildPath(folder) + "/" + file] = "plugins/" + name + "/" + file;
        }
        /// The share plug-in "portico" from its ready folder (the suite's build path
        /// ORVANE_PORTICO_DIR).
        void addPortico()
        {
            addPlugin("ORVANE_PORTICO_DIR", "portico",
                      {"portico.so", "manifest.xml", "resource.zip", "translations.zip"});
        }
        /// The file plug-in "explorer" from its ready folder (the suite's build path
        /// ORVANE_EXPLORER_DIR).
        void addExplorer()
        {
            addPlugin("ORVANE_EXPLORER_DIR", "explorer",
                      {"explorer.so", "manifest.xml", "translations.zip"});
        }
    };

    OrvaneServer() : OrvaneServer(Options()) {}
    explicit OrvaneServer(const Options& options)
        : _https(options.https),
          _relay(options.relay),
          _offlineUntilRelayOff(options.offlineUntilRelayOff && !options.relay),
          _ownServices(options.sharedServices ? nullptr : new ServicesProcess),
          _services(options.sharedServices ? options.sharedServices : _ownServices.get())
    {
        _httpPort = reservedPort(false);
        _udpPort = reservedPort(true);
        prepareProgramFolder(options);
        writeFile(_data.file("domainlist.xml"),
                  variantRow({{"domain1", options.domain.empty() ? _services->hostAndPort()
                                                                 : options.domain}}));
        std::map<std::string, std::string> programs = options.programsOnPath;
        programs.emplace("xdg-open", "#!/bin/sh\nexit 0\n");
        for (const auto& program : programs) {
            writeFile(_bin.file(program.first), program.second);
            ::chmod(_bin.file(program.first).c_str(), 0755);
        }
        if (options.beforeStart) options.beforeStart(_data.path(), _home.path());
        start();
    }
    ~OrvaneServer() { stop(); }
    OrvaneServer(const OrvaneServer&) = delete;
    OrvaneServer& operator=(const OrvaneServer&) = delete;

    /// The web port.
    int port() const { return _httpPort; }
    /// The program's process id while it runs (for reading /proc/<pid>/status).
    pid_t pid() const { return _pid; }
    /// "http://127.0.0.1:<port>" (https when the server serves HTTPS) followed by `target`.
    std::string url(const std::string& target) const
    {
        return std::string(_https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(_httpPort) + target;
    }
    /// The data root.
    const std::string& dataRoot() const { return _data.path(); }
    /// The program folder.
    const std::string& programFolder() const { return _program.path(); }
    /// The home folder ($HOME) the program runs with.
    const std::string& home() const { return _home.path(); }
    /// The stand-in services.
    ServicesProcess& services() { return *_services; }
    /// Everything the program wrote to its standard output and error so far.
    std::string output() const { return _output.text(); }
    /// The data root's "orvane.log".
    std::string log() const { return readFile(_data.file("logs/orvane.log")); }
    /// The whole log, oldest first: the files the log moved aside every 2 MB that are still
    /// kept (the setting "PurgeCount" says how many), then "orvane.log". As long as none is
    /// purged, an offset into it keeps its place as the log grows.
    std::string wholeLog() const
    {
        const auto archived = [this](int n) {
            return _data.file("logs/orvane.log." + std::to_string(n));
        };
        const auto count = [&]() {
            int n = 0;
            while (Poco::File(archived(n)).exists()) ++n;
            return n;
        };
        for (;;) {
            // Read again when the log moved a file aside meanwhile.
            const int before = count();
            std::string whole;
            for (int n = before - 1; n >= 0; --n) whole += readFile(archived(n));
            whole += log();
            if (count() == before) return whole;
        }
    }

    /// Runs curl on `target` (a path below the server, or a whole URL) with `args` before it,
    /// sharing this server's cookie jar; "-X", "-d", "-H", "-F" and the like go in `args`.
    /// Plain requests to 127.0.0.1 over HTTP are sent from this process as curl would send
    /// them (support/HttpRequest.h), which costs a small part of a curl process; the others,
    /// and all of them when ORVANE_TEST_CURL_ONLY is set, run curl.
    HttpReply curl(const std::string& target, const std::vector<std::string>& args = {},
                   bool useJar = true) const
    {
        const std::string address = target.compare(0, 4, "http") == 0 ? target : url(target);
        static const bool curlOnly = ::getenv("ORVANE_TEST_CURL_ONLY") != nullptr;
        PlainRequest request;
        HttpReply reply;
        if (!curlOnly && request.read(args, address, useJar) &&
            sendPlainRequest(request, request.port, useJar ? _jar.file("cookies") : request.jar, 60,
                             reply))
            return reply;
        return curlProcess(target, args, useJar);
    }
    /// As `curl`, always with a curl process.
    HttpReply curlProcess(const std::string& target, const std::vector<std::string>& args = {},
                          bool useJar = true) const
    {
        TempDir out;
        std::vector<std::string> all = {"-s",         "-S",
                                        "--max-time", "60",
                                        "-o",         out.file("body"),
                                        "-D",         out.file("headers"),
                                        "-w",         "%{http_code}"};
        if (useJar) {
            all.insert(all.end(), {"-b", _jar.file("cookies"), "-c", _jar.file("cookies")});
        }
        if (_https) all.insert(all.end(), {"--cacert", _program.file("serverca.pem")});
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(target.compare(0, 4, "http") == 0 ? target : url(target));
        const ToolResult result = runTool("curl", all);
        HttpReply reply;
        reply.status = std::atoi(result.out.c_str());
        reply.error = result.err;
        if (Poco::File(out.file("body")).exists()) reply.body = readFile(out.file("body"));
        // With a redirect or "100 Continue" several blocks arrive: keep the last.
        if (Poco::File(out.file("headers")).exists())
            reply.headers = lastHeaderBlock(readFile(out.file("headers")));
        return reply;
    }
    /// A POST of the form fields (url-encoded by curl) to `target`.
    HttpReply post(const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   std::vector<std::string> args = {}) const
    {
        for (const auto& field : fields) {
            args.push_back("--data-urlencode");
            args.push_back(field.first + "=" + field.second);
        }
        if (fields.empty()) {
            args.push_back("-X");
            args.push_back("POST");
        }
        return curl(target, args);
    }
    /// The cookie jar file curl shares.
    std::string cookieJar() const { return _jar.file("cookies"); }
    /// The cookies of the jar as one "Cookie" header value (for clients other than curl).
    std::string cookieHeader() const
    {
        std::istringstream jar(Poco::File(cookieJar()).exists() ? readFile(cookieJar()) : "");
        std::string header;
        for (std::string line; std::getline(jar, line);) {
            // Netscape format; HttpOnly cookies are lines that begin "#HttpOnly_".
            const std::string httpOnly = "#HttpOnly_";
            if (line.compare(0, httpOnly.size(), httpOnly) == 0)
                line.erase(0, httpOnly.size());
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
    /// Forgets every cookie (the next request comes without a login).
    void clearCookies() const { ::unlink(_jar.file("cookies").c_str()); }

    /// Creates profile `name` and logs it in (cookies in the jar); throws when either fails.
    void createAndLogIn(const std::string& name = "alice",
                        const std::string& password = "secret-pass1",
                        const std::string& email = "alice@example.com")
    {
        const HttpReply created = post(
            "/core/createprofile",
            {{"profile", name}, {"password", password}, {"email", email}, {"displayname", name}});
        if (created.body.find("<result>1</result>") == std::string::npos)
            throw std::runtime_error("createprofile failed: " + std::to_string(created.status) +
                                     " " + created.body);
        logIn(name, password);
        if (!_relay) switchRelayOff();
        if (_offlineUntilRelayOff) goOnline();
    }
    /// Turns networking on ("enablenetwork") and waits until the computer is on line
    /// (registered with its directory); throws when it does not come on line within 60 s.
    void goOnline()
    {
        const HttpReply on = post("/core/enablenetwork", {});
        if (on.body.find("<result>1</result>") == std::string::npos)
            throw std::runtime_error("enablenetwork failed: " + std::to_string(on.status) + " " +
                                     on.body);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (curl("/core/getsystemstatus").body.find("<isonline>1</isonline>") !=
                std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the computer did not come on line");
    }
    /// Switches the logged-in profile's relay off ("disablerelay") and waits until the relay
    /// service has let go: a relay already started stops and pauses networking for a moment,
    /// which is over on return, the computer on line (registered with its directory) again.
    void switchRelayOff()
    {
        const HttpReply off = post("/core/disablerelay", {});
        if (off.body.find("<result>1</result>") == std::string::npos)
            throw std::runtime_error("disablerelay failed: " + std::to_string(off.status) + " " +
                                     off.body);
        // The relay starts only once online and only while switched on; from here on it is
        // off, so it either never started or stops now, turning networking off and on again.
        if (log().find("Starting Relay Service") == std::string::npos) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool sawOff = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string status = curl("/core/getsystemstatus").body;
            const bool enabled = status.find("<networkenabled>1</networkenabled>") !=
                                 std::string::npos;
            if (!enabled) sawOff = true;
            if (sawOff && enabled && status.find("<isonline>1</isonline>") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("networking did not come back after the relay stopped");
    }
    /// Logs profile `name` in; throws when the answer is not a success.
    void logIn(const std::string& name, const std::string& password)
    {
        const HttpReply login =
            post("/core/loginprofile", {{"profile", name}, {"password", password}});
        if (login.body.find("<result>1</result>") == std::string::npos)
            throw std::runtime_error("loginprofile failed: " + std::to_string(login.status) + " " +
                                     login.body);
    }

    /// Ends the program with `signal` (SIGKILL after 60 s) and starts it again on the same
    /// program folder and data root, as a user restarts it; the stand-in keeps running and
    /// the cookie jar is kept. Returns the ended program's wait status.
    int restart(int signal = SIGTERM)
    {
        const int status = endProgram(signal);
        _out = Poco::Pipe();
        start();
        return status;
    }

    /// Ends the program at once with SIGKILL, as a crash or a power cut would, and reaps it;
    /// the stand-in keeps running, and `restart()` starts the program again on the same
    /// program folder, data root, HOME and ports. Returns the wait status (-1 when it had
    /// already ended).
    int kill() { return endProgram(SIGKILL); }

    /// Ends the program (`signal`, by default SIGTERM, then SIGKILL after 60 s; nothing when
    /// `kill` ended it) and its own stand-in; later calls do nothing. Returns the program's
    /// wait status (-1 when it had already ended).
    int stop(int signal = SIGTERM)
    {
        if (_stopped) return -1;
        _stopped = true;
        const int status = endProgram(signal);
        const int servicesStatus = _ownServices ? _ownServices->stop() : 0;
#ifndef ORVANE_NO_GTEST
        if (servicesStatus != 0)
            ADD_FAILURE() << "orvane-services ended with status " << servicesStatus
                          << " (a sanitizer's report is on standard error)";
        // A sanitizer's report from the program fails the suite that ran it.
        const std::string out = output();
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                 "WARNING: ThreadSanitizer", "runtime error:"}) {
            if (out.find(mark) != std::string::npos) {
                ADD_FAILURE() << "the program reported: " << mark << "\n" << out;
                break;
            }
        }
#else
        (void)servicesStatus;
#endif
        return status;
    }

private:
    int endProgram(int signal)
    {
        int status = -1;
        if (_pid <= 0) return status;
        ::kill(_pid, signal);
        // Checked every 10 ms for up to a minute: a suite stops and restarts the program
        // many times, and the program usually ends within a few checks.
        for (int i = 0; i < 6000; ++i) {
            if (::waitpid(_pid, &status, WNOHANG) == _pid) break;
            if (i == 5999) {
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        _pid = -1;
        _output.join();
        return status;
    }

    static std::string escapeText(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
        return out;
    }
    static std::string variantRow(const std::vector<std::pair<std::string, Setting>>& rows)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n";
        for (const auto& row : rows)
            xml += "<rowentry><name>" + escapeText(row.first) + "</name><type>" + row.second.type +
                   "</type><value>" + escapeText(row.second.value) + "</value></rowentry>\n";
        return xml + "</variantrow>\n";
    }

    static void linkOrCopy(const std::string& from, const std::string& to)
    {
        // A hard link keeps the program's own folder at the temporary place (the program
        // finds its plug-ins beside itself) without copying megabytes per suite.
        if (::link(from.c_str(), to.c_str()) != 0) Poco::File(from).copyTo(to);
    }

    static std::string makeCerts()
    {
        return buildPath("ORVANE_SOURCE_DIR") + "/scripts/make-certs";
    }
    static const std::vector<std::string>& certificateFiles()
    {
        static const std::vector<std::string> files = {"servercert.pem", "serverca.pem",
                                                       "clientcert.pem"};
        return files;
    }
    /// A folder of ours alone (not a link, no one else may read it) that holds every file of
    /// `certificateFiles`.
    static bool certificateFolder(const std::string& folder)
    {
        struct stat status;
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
            return false;
        for (const std::string& name : certificateFiles()) {
            if (::lstat((folder + "/" + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                return false;
        }
        return true;
    }
    /// The folder of make-certs' keys and certificates that every program folder of this run
    /// gets copies of ("" when there is none): two RSA key generations cost most of a second
    /// of CPU, for each program started. It is made once, in the temporary folder that the
    /// test programs share, under a name drawn from the script's text and the host name (which
    /// the certificates carry), so that a changed script or another host makes new ones.
    static std::string certificateMemo()
    {
        static std::mutex mutex;
        static std::string memo;
        std::lock_guard<std::mutex> lock(mutex);
        if (!memo.empty()) return memo;
        char host[256] = {};
        ::gethostname(host, sizeof(host) - 1);
        Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
        engine.update(readFile(makeCerts()));
        engine.update(std::string(1, '\0') + host);
        const std::string folder = Poco::Path::temp() + "orvane-cert-memo-" +
                                   Poco::DigestEngine::digestToHex(engine.digest()).substr(0, 16);
        if (!certificateFolder(folder)) {
            // Made beside it and renamed into place whole, so that a program looking at the
            // same moment finds all of it or nothing; when another program was first, its
            // folder stays and ours goes.
            std::string aside = folder + ".XXXXXX";
            if (!::mkdtemp(&aside[0])) return std::string();
            if (runTool(makeCerts(), {aside}).exitCode != 0 ||
                ::rename(aside.c_str(), folder.c_str()) != 0)
                Poco::File(aside).remove(true);
        }
        if (certificateFolder(folder)) memo = folder;
        return memo;
    }
    /// Copies the memo's keys and certificates into `folder` as make-certs leaves them (owner
    /// only); nothing when there is no memo or the folder holds any of them already (a suite's
    /// own, which make-certs completes as it would).
    static void copyCertificates(const std::string& folder)
    {
        for (const std::string& name : certificateFiles()) {
            if (Poco::File(folder + "/" + name).exists()) return;
        }
        const std::string memo = certificateMemo();
        if (memo.empty()) return;
        for (const std::string& name : certificateFiles()) {
            const std::string bytes = readFile(memo + "/" + name);
            const std::string to = folder + "/" + name;
            const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) throw std::runtime_error("cannot make " + to);
            const bool written = ::fchmod(fd, 0600) == 0 &&
                                 ::write(fd, bytes.data(), bytes.size()) ==
                                     static_cast<ssize_t>(bytes.size());
            ::close(fd);
            if (!written) throw std::runtime_error("cannot write " + to);
        }
    }

    void prepareProgramFolder(const Options& options)
    {
        for (const char* name : {"orvane", "launcher", "core.so", "resources.zip",
                                 "translations.zip", "domainlist.xml"}) {
            const std::string from = buildPath("ORVANE_PROGRAM_FOLDER") + "/" + name;
            if (Poco::File(from).exists()) linkOrCopy(from, _program.file(name));
        }
        for (const auto& file : options.programFiles) {
            const std::string to = _program.file(file.second);
            Poco::File(Poco::Path(to).parent()).createDirectories();
            Poco::File(file.first).copyTo(to);
        }
        // make-certs writes the HTTPS switch (off) only when the file is missing.
        if (options.https)
            writeFile(_program.file("config_pro.xml"), variantRow({{"EnableHTTPS", true}}));
        // The keys and certificates come from the memo when there is one; make-certs then
        // only adds what is still missing (the HTTPS switch).
        copyCertificates(_program.path());
        const ToolResult certs = runTool(makeCerts(), {_program.path()});
        if (certs.exitCode != 0) throw std::runtime_error("make-certs failed: " + certs.err);
        const std::string base = "https://" + _services->hostAndPort();
        std::vector<std::pair<std::string, Setting>> rows = {
            {"ClientCAFile", testPKI().caFile},
            {"DomainListURL", ""},
            {"StoreURL", base},
            {"PluginListURL", _services->updateURL() + "pluginlist.xml"},
            {"RelayServiceURL", base + "/api/relay/getrelay.php"},
            {"RSSURL", base + "/app/news/rss.xml"}};
        if (options.offlineUntilRelayOff && !options.relay &&
            options.settings.count("NetworkAccess") == 0)
            rows.push_back({"NetworkAccess", false});
        for (const auto& setting : options.settings) rows.push_back(setting);
        writeFile(_program.file("config.xml"), variantRow(rows));
    }

    void start()
    {
        Poco::Process::Env env;
        env["PATH"] = _bin.path() + ":/usr/bin:/bin";
        env["HOME"] = _home.path();
        env["XDG_RUNTIME_DIR"] = _home.path();
        env["XDG_DATA_HOME"] = _home.file("share");
        env["XDG_CONFIG_HOME"] = _home.file("config");
        env["ORVANE_SHELL"] = "headless";
        for (const char* keep :
             {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR", "LANG"}) {
            if (const char* value = ::getenv(keep)) env[keep] = value;
        }
        Poco::ProcessHandle handle = Poco::Process::launch(
            _program.file("orvane"),
            {_data.path(), std::to_string(_httpPort), std::to_string(_udpPort)}, nullptr, &_out,
            &_out, env);
        _pid = handle.id();
        // One reader keeps the pipe drained for the program's whole life.
        _output.start(_out, "Orvane is running");
        if (!_output.waitForMark(120)) {
            stop();
            throw std::runtime_error("orvane did not start:\n" + _output.text());
        }
    }

    bool _https = false;
    bool _relay = false;
    bool _offlineUntilRelayOff = false;
    std::unique_ptr<ServicesProcess> _ownServices;  // null when another's is shared
    ServicesProcess* _services;
    TempDir _program, _data, _home, _bin, _jar;
    int _httpPort = 0;
    int _udpPort = 0;
    Poco::Pipe _out;
    pid_t _pid = -1;
    ProgramOutput _output;
    bool _stopped = false;
};

}  // namespace Test
}  // namespace Orvane

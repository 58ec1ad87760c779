#pragma once
// The stand-in services program (orvane-services) as the tests run it.

#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <csignal>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// orvane-services on 127.0.0.1 while the object lives: HTTPS with the test PKI's
/// certificate for 127.0.0.1 (so clients that trust the test CA accept it), and the update
/// server over plain HTTP on a port of its own, the directory over UDP on the HTTPS port's
/// number, its state in a data folder of its own.
/// Stops when the object goes.
class ServicesProcess {
public:
    /// Starts the program on `port` (0: any free port) and waits until it listens. With
    /// `relayKey` (the relay key pair's private half, PEM) it also runs the relay server and
    /// its proxy port, each on any free port. `directoryPort` (above -1): the directory's UDP
    /// port instead of the HTTPS port's number.
    explicit ServicesProcess(int port = 0, const std::string& relayKey = std::string(),
                             int directoryPort = -1)
    {
        const TestPKI& pki = testPKI();
        Poco::Process::Args args = {
            "--data",        _data.path(), "--cert",       pki.good.cert,
            "--key",         pki.good.key, "--port",       std::to_string(port),
            "--update-port", "0",          "--watch-stdin"};
        if (!relayKey.empty())
            args.insert(args.end(), {"--relay-port", "0", "--relay-key", relayKey});
        if (directoryPort >= 0)
            args.insert(args.end(), {"--directory-port", std::to_string(directoryPort)});
        _child.reset(new ChildProcess(buildPath("ORVANE_SERVICES_PROGRAM"), args, &_in, &_out));
        Poco::PipeInputStream out(_out);
        std::string line;
        std::getline(out, line);
        std::istringstream ports(line);
        ports >> _port >> _updatePort >> _relayPort >> _proxyPort;
        if (_port <= 0 || _updatePort <= 0 || (!relayKey.empty() && _proxyPort <= 0)) {
            stop();
            throw std::runtime_error("orvane-services did not start");
        }
    }
    ~ServicesProcess() { stop(); }
    ServicesProcess(const ServicesProcess&) = delete;
    ServicesProcess& operator=(const ServicesProcess&) = delete;

    /// The port it listens on.
    int port() const { return _port; }
    /// "127.0.0.1:" and the port: a domain whose two identity endpoints are both this one.
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(_port); }
    /// Its data folder.
    const std::string& dataFolder() const { return _data.path(); }

    /// The relay server's TLS port and its HTTP proxy port (0 without a relay).
    int relayPort() const { return _relayPort; }
    int proxyPort() const { return _proxyPort; }
    /// The relay's script ("relay/script.txt", see RelayServer): read when a device connects.
    void scriptRelay(const std::string& lines)
    {
        const std::string file = _data.file("relay/script.txt");
        Poco::File(_data.file("relay")).createDirectories();
        writeFile(file + ".new", lines);
        Poco::File(file + ".new").renameTo(file);
    }
    /// The relay's events so far ("INIT north@127.0.0.1:4000 north.127.0.0.1:4000",
    /// "VERIFIED ...", "STARTCONNECTION <channel>", ...), oldest first.
    std::vector<std::string> relayLog() const
    {
        std::vector<std::string> lines;
        std::istringstream log(readFile(_data.file("relay/relay.log")));
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    /// The update server's port (plain HTTP).
    int updatePort() const { return _updatePort; }
    /// "http://127.0.0.1:<update port>/": the address of the updates folder.
    std::string updateURL() const
    {
        return "http://127.0.0.1:" + std::to_string(_updatePort) + "/";
    }
    /// The folder of update packages it serves.
    std::string updatesFolder() const { return _data.file("updates"); }
    /// The request targets the update server answered since the last call, each with its
    /// status ("GET /p/manifest.xml 200").
    std::vector<std::string> newUpdateRequests()
    {
        std::vector<std::string> lines;
        std::istringstream log(readFile(_data.file("update-requests.log")));
        std::size_t index = 0;
        for (std::string line; std::getline(log, line); ++index)
            if (index >= _updateRequestsSeen) lines.push_back(line);
        _updateRequestsSeen += lines.size();
        return lines;
    }
    /// The directory's script (see the directory's DirectoryScript): replaces the lines in
    /// force; the next datagram is answered by them.
    void scriptDirectory(const std::string& lines)
    {
        // Renamed into place, so that the directory never reads half of it.
        const std::string file = _data.file("directory/script.txt");
        writeFile(file + ".new", lines);
        Poco::File(file + ".new").renameTo(file);
    }
    /// The lines the directory logged since the last call, one per datagram received
    /// ("UPDATE north@127.0.0.1:4000 from 127.0.0.1:5000").
    std::vector<std::string> newDirectoryRequests()
    {
        std::vector<std::string> lines;
        std::istringstream log(readFile(_data.file("directory/requests.log")));
        std::size_t index = 0;
        for (std::string line; std::getline(log, line); ++index)
            if (index >= _directoryRequestsSeen) lines.push_back(line);
        _directoryRequestsSeen += lines.size();
        return lines;
    }

    /// The store's folder: "accounts.json" and "requests.log".
    std::string storeFolder() const { return _data.file("store"); }

    /// The mails delivered so far, oldest first, each as its file holds it.
    std::vector<std::string> mails() const
    {
        std::vector<std::string> names;
        const std::string folder = _data.file("mailbox");
        if (!Poco::File(folder).exists()) return {};
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            if (Poco::Path(it.name()).getExtension() == "eml")
                names.push_back(it.path().toString());
        std::sort(names.begin(), names.end());
        std::vector<std::string> mails;
        for (const std::string& name : names) mails.push_back(readFile(name));
        return mails;
    }

    /// The internet gateway's root description on the update server's port
    /// ("http://127.0.0.1:<update port>/upnp/rootDesc.xml").
    std::string gatewayURL() const
    {
        return "http://127.0.0.1:" + std::to_string(_updatePort) + "/upnp/rootDesc.xml";
    }
    /// The gateway's fault script (lines "<action> <UPnP error code>"): replaces the lines in
    /// force; the next action is answered by them.
    void scriptGateway(const std::string& lines)
    {
        const std::string file = _data.file("upnp/script.txt");
        writeFile(file + ".new", lines);
        Poco::File(file + ".new").renameTo(file);
    }
    /// The actions the gateway logged since the last call, one line each
    /// ("DeletePortMapping NewRemoteHost= NewExternalPort=10001 NewProtocol=TCP 0").
    std::vector<std::string> newGatewayRequests()
    {
        std::vector<std::string> lines;
        const std::string file = _data.file("upnp/requests.log");
        if (!Poco::File(file).exists()) return lines;
        std::istringstream log(readFile(file));
        std::size_t index = 0;
        for (std::string line; std::getline(log, line); ++index)
            if (index >= _gatewayRequestsSeen) lines.push_back(line);
        _gatewayRequestsSeen += lines.size();
        return lines;
    }

    /// Back to the state of a fresh start on the same ports: the data folder emptied, every
    /// service's memory forgotten (the counts of the new*Requests calls too). Not with a relay.
    void reset()
    {
        if (!_child) throw std::runtime_error("orvane-services is not running");
        // A program that has ended closed the pipe: the write fails rather than raising
        // SIGPIPE, which would end the tests (a pending one is taken before it is unblocked).
        sigset_t pipeSignal, before;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        std::string line;
        try {
            Poco::PipeOutputStream in(_in);
            in << "reset" << std::endl;
            Poco::PipeInputStream out(_out);
            std::getline(out, line);
        } catch (const Poco::Exception& e) {
            line = e.displayText();
        }
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec none = {0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (line != "reset") throw std::runtime_error("orvane-services did not reset: " + line);
        _updateRequestsSeen = _directoryRequestsSeen = _gatewayRequestsSeen = 0;
    }

    /// True until stop().
    bool running() const { return _child != nullptr; }

    /// Closes its standard input and waits for it to end; returns its exit status (non-zero
    /// also when a sanitizer reported something: its report is on standard error). Later calls
    /// do nothing and return 0.
    int stop()
    {
        if (!_child) return 0;
        _in.close(Poco::Pipe::CLOSE_WRITE);
        const int status = _child->wait();
        _child.reset();
        return status;
    }

private:
    TempDir _data;
    Poco::Pipe _in, _out;
    std::unique_ptr<ChildProcess> _child;
    int _port = 0;
    int _updatePort = 0;
    int _relayPort = 0;
    int _proxyPort = 0;
    std::size_t _updateRequestsSeen = 0;
    std::size_t _directoryRequestsSeen = 0;
    std::size_t _gatewayRequestsSeen = 0;
};

}  // namespace Test
}  // namespace Orvane

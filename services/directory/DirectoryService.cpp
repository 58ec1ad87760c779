/*
 * Receives directory datagrams on a thread of its own, has the state decide the replies, logs the
 * request and sends them. The constructor binds the sockets and makes the folder before the thread
 * starts, and the destructor stops and joins it. The mutex guards the registrations, which other
 * threads query and reset while the loop runs.
 */
#include "directory/DirectoryService.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace Orvane {
namespace Services {

namespace {

// Datagrams larger than this are cut; no packet comes near it.
constexpr int kDirectoryReceiveSize = 2048;

std::string directoryScriptText(const std::string& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    // A missing or empty file puts nothing into the stream, so the result is an empty text and
    // thus an empty script.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

DirectoryService::DirectoryService(const std::string& dataFolder, const std::string& host, int port,
                                   DirectoryState::TokenSource tokens)
    : _folder(Poco::Path(dataFolder).makeDirectory().pushDirectory("directory").toString()),
      _state(std::move(tokens)),
      _socket(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)), false),
      _otherSocket(Poco::Net::SocketAddress(host, 0), false)
{
    Poco::File(_folder).createDirectories();
    // Started last, as the loop uses the folder, the state and both sockets at once.
    _thread = std::thread([this] { run(); });
}

DirectoryService::~DirectoryService()
{
    // The loop sees the flag after its current wait of at most 100 ms or the datagram in hand, so
    // the join returns soon.
    _stop = true;
    _thread.join();
}

bool DirectoryService::webServerOf(const std::string& host, Poco::Net::SocketAddress& address) const
{
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _state.webServerOf(host, address);
}

void DirectoryService::reset()
{
    std::lock_guard<std::mutex> lock(_stateMutex);
    Poco::File(_folder).createDirectories();
    _state.clear();
}

void DirectoryService::run()
{
    unsigned char buffer[kDirectoryReceiveSize];
    while (!_stop) {
        try {
            // The time limit lets the loop check the stop flag even when nothing arrives.
            if (!_socket.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::SocketAddress from;
            const int size = _socket.receiveFrom(buffer, sizeof buffer, from);
            if (size < 0) continue;
            const DirectoryScript script =
                DirectoryScript::parse(directoryScriptText(_folder + "script.txt"));
            std::string line;
            std::vector<DirectoryReply> replies;
            {
                std::lock_guard<std::mutex> lock(_stateMutex);
                // Only the state is used under the lock; file and socket work stay outside. The
                // token source is called in here, so it must not call webServerOf or reset, which
                // would lock the same mutex again.
                replies = _state.handle(buffer, static_cast<std::size_t>(size), from, script, line);
            }
            // Written and flushed before the replies go out, so a client holding its answer can
            // already find its line in the log.
            std::ofstream(_folder + "requests.log", std::ios::app) << line << std::endl;
            for (const DirectoryReply& reply : replies)
                (reply.fromOtherPort ? _otherSocket : _socket)
                    .sendTo(reply.bytes.data(), static_cast<int>(reply.bytes.size()), reply.to);
        } catch (const Poco::Exception& e) {
            // A Poco error costs only the datagram in hand; leaving the thread function, it would
            // end the program.
            std::cerr << "orvane-services: directory: " << e.displayText() << "\n";
        }
    }
}

}  // namespace Services
}  // namespace Orvane

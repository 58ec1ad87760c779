#pragma once
// DirectoryService: the stand-in directory, answering lookup datagrams over UDP.

#include "directory/DirectoryState.h"

#include <Poco/Net/DatagramSocket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace Orvane {
namespace Services {

/// Answers the lookup datagrams on a UDP socket on its own thread, one datagram at a time,
/// as `DirectoryState` decides. Before each datagram it reads "directory/script.txt" of the
/// data folder (a missing file scripts nothing) and it appends one line per datagram to
/// "directory/requests.log" (opened for each line, so that the log of an emptied folder starts
/// anew). Stops and joins its thread when it goes.
class DirectoryService {
public:
    /// Binds `host`:`port` (UDP) and starts answering.
    DirectoryService(const std::string& dataFolder, const std::string& host, int port,
                     DirectoryState::TokenSource tokens);
    ~DirectoryService();
    DirectoryService(const DirectoryService&) = delete;
    DirectoryService& operator=(const DirectoryService&) = delete;

    /// The port it answers on.
    int port() const { return _socket.address().port(); }

    /// DirectoryState::webServerOf, from any thread.
    bool webServerOf(const std::string& host, Poco::Net::SocketAddress& address) const;

    /// Forgets the registrations and makes its folder again (the caller has emptied the data
    /// folder): as freshly started, on the same port.
    void reset();

private:
    void run();

    std::string _folder;
    mutable std::mutex _stateMutex;  // guards _state
    DirectoryState _state;
    Poco::Net::DatagramSocket _socket;
    Poco::Net::DatagramSocket _otherSocket;  // for replies scripted to come from elsewhere
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace Services
}  // namespace Orvane

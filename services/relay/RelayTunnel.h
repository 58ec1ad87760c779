#pragma once
// RelayTunnel: one device's TLS connection to the stand-in relay server.

#include "relay/RelayCodec.h"

#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Services {

class RelayServer;

/// Runs the control exchange with the device and, once verified, its channels. One thread
/// owns the TLS connection: it reads the device's frames and writes the frames that others
/// queue (outside bytes, control messages); each channel's outside connection is read by the
/// thread that serves that connection.
class RelayTunnel : public std::enable_shared_from_this<RelayTunnel> {
public:
    RelayTunnel(RelayServer& server, Poco::Net::SecureStreamSocket socket);
    ~RelayTunnel();
    RelayTunnel(const RelayTunnel&) = delete;
    RelayTunnel& operator=(const RelayTunnel&) = delete;

    /// The tunnel's thread: runs until the device or the server ends it.
    void run();
    /// Ends the tunnel from another thread.
    void end();

    /// Makes `outside` a channel: STARTCONNECTION, then `head` as its first bytes, then what
    /// the connection sends, read on the calling thread until the connection ends, the device
    /// removes the channel or the tunnel ends; the connection is closed then. False at once,
    /// with nothing sent, when the tunnel has ended.
    bool serveChannel(Poco::Net::StreamSocket& outside, const std::string& head);

private:
    /// An outside connection. Its reader closes it once done; until then the tunnel thread
    /// writes to it and others shut it, each under `mutex`, so that no one uses the
    /// descriptor after it is closed.
    struct Channel {
        std::mutex mutex;
        Poco::Net::StreamSocket socket;
        bool closed = false;
    };
    /// Shuts `channel`'s connection both ways unless it is already closed.
    static void shutdown(Channel& channel);

    void queue(const RelayFrame& frame);
    void sendControl(const ControlMessage& message, const ChannelId& channel = ChannelId{});
    bool handle(const RelayFrame& frame);
    bool handleControl(const RelayFrame& frame);
    void readOutside(const ChannelId& channel, Channel& outside);
    void closeChannel(const ChannelId& channel, bool tellDevice);
    void readScript();

    RelayServer& _server;
    Poco::Net::SecureStreamSocket _socket;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _ended{false};

    std::mutex _mutex;  // guards the queue and the channels
    std::deque<std::string> _out;
    std::map<ChannelId, std::shared_ptr<Channel>> _channels;

    // The tunnel thread's own state.
    std::string _host;
    std::string _peer;
    std::string _salt;
    bool _verified = false;
    bool _silent = false;
    bool _badSignature = false;
    bool _useSSL = false;
    bool _hasExpiry = false;
    std::string _expiry;
    int _failRetry = -1;
    std::string _failMessage;
    std::string _scriptSalt;
};

}  // namespace Services
}  // namespace Orvane

#pragma once
// tunnel_client_local: one connection to the relay server, and the local sessions through
// which the relay's channels reach the own web server.

#include "tunnel_message.h"

#include "orvane/message/PeerID.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timestamp.h>
#include <Poco/UUID.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

class tunnel_client_local;

/// The relay port when the setting "RelayPort" is unset.
constexpr int kDefaultRelayPort = 24466;
/// The port published with the relay's address once the handshake is done.
constexpr int kPublishedRelayPort = 24465;
/// A session reads at most this many bytes of the web server per frame.
constexpr std::size_t kSessionReadSize = 8192;
/// A session stops reading from the web server when its channel holds more frames than
/// this, and resumes at kResumeQueueLength or fewer.
constexpr std::size_t kPauseQueueLength = 50;
constexpr std::size_t kResumeQueueLength = 40;

/// Seconds the relay service waits before it builds the next tunnel client. The tunnel
/// client sets it when a connection ends (30, 100 or 500); the relay service counts it down
/// once a second and sets it to 0 when the relay is switched on, from another thread.
extern std::atomic<int> reconnect_countdown;
/// The live tunnel client, null when there is none. Set by its constructor, cleared by its
/// destructor; read by the local sessions on the relay thread.
extern std::atomic<tunnel_client_local*> current_client;

/// What the tunnel asks of the rest of the process. The defaults ask the platform; the relay
/// service gives the two address operations, tests give their own for all of it. Called on
/// the relay thread only.
class TunnelEnvironment {
public:
    virtual ~TunnelEnvironment();

    /// The relay server's IP address as text; false when none is known.
    virtual bool relayIP(std::string& address) = 0;
    /// A relay at `address` (never "127.0.0.1") has verified itself: stored as the
    /// configuration value "LASTUSEDRELAYIP" of section "CORERELAY" and in the one-shot
    /// address cache, so that the next connection tries it first.
    virtual void relayVerified(const std::string& address) = 0;

    /// The relay server's port: the setting "RelayPort", kDefaultRelayPort when unset.
    virtual int relayPort() const;
    /// The own web server's port on 127.0.0.1.
    virtual int webPort() const;
    /// The logged-in profile's peer id.
    virtual Data::PeerID peerID() const;
    /// The configuration value "AUTHTOKEN" of section "LOOKUP", "" when none.
    virtual std::string authToken() const;
    /// True when `signature` is the relay key's signature of `signString`.
    virtual bool verifySignature(const std::string& signString, const std::string& signature) const;
    /// The user's translation of a status text.
    virtual std::string translate(const std::string& text) const;

    /// The relay state of the network settings.
    virtual void relayActive(bool active);
    virtual void relayStatus(const std::string& status);
    virtual void relayIsHTTPS(bool https);
    virtual void relayExpiry(const std::string& expiry);
    virtual void relayAddress(const Poco::Net::SocketAddress& address);

    /// A local session connected to the web server from this local port: the web server
    /// counts requests on it as relayed (RelayPorts) until it ends that connection.
    virtual void localPortOpened(int port);

    /// How long connecting to the relay, TLS handshake included, may take (10 s).
    virtual long connectMillis() const;
    /// The heartbeat period (120 s), the silence after which the relay counts as gone
    /// (240 s), and how often a paused session looks at its channel again (1 s).
    virtual long heartbeatMillis() const;
    virtual long silenceMillis() const;
    virtual long pauseMillis() const;
};

/// How a local session hands frames to the tunnel.
class master_tunnel_client {
public:
    virtual ~master_tunnel_client();
    /// Queues `frame` on the channel; `removeWhenDrained` makes the channel go once its queue
    /// ran dry. False (frame dropped, `queueLength` untouched) when there is no such channel.
    virtual bool deliver(const Poco::UUID& channel, const tunnel_message_ptr& frame,
                         bool removeWhenDrained, std::size_t& queueLength) = 0;
    /// The frames waiting on the channel (0 and false when there is no such channel).
    virtual bool get_channel_queue_size(const Poco::UUID& channel, std::size_t& queueLength) = 0;
};

/// A channel of the tunnel and the frames waiting to be written to the relay on it.
struct tunnel_channel {
    explicit tunnel_channel(const Poco::UUID& id) : m_id(id) {}
    Poco::UUID m_id;
    std::deque<tunnel_message_ptr> m_queue;
    bool m_remove_when_drained = false;
};
typedef boost::shared_ptr<tunnel_channel> tunnel_channel_ptr;

/// How the tunnel hands data to a local connection.
class local_client {
public:
    virtual ~local_client();
    /// Queues a frame of the relay for the web server.
    virtual void deliver(const tunnel_message_ptr& frame) = 0;
    /// Ends the connection and leaves the session map.
    virtual void close() = 0;
    /// Ends the connection: REMOVECONNECTION to the relay after the data already queued, the
    /// socket closed; `remove` also takes the session out of the session map.
    virtual void do_close(bool remove) = 0;
};
typedef boost::shared_ptr<local_client> local_client_ptr;

/// The local sessions by channel.
class local_client_map {
public:
    void add(const Poco::UUID& channel, const local_client_ptr& session);
    void remove(const Poco::UUID& channel);
    /// The session's close, when there is one.
    void close(const Poco::UUID& channel);
    /// do_close(false) of every session, then empty.
    void close_all();
    /// Hands the frame to the channel's session; false when there is none.
    bool deliver(const Poco::UUID& channel, const tunnel_message_ptr& frame);
    bool contains(const Poco::UUID& channel) const;
    std::size_t size() const { return m_sessions.size(); }

private:
    std::map<Poco::UUID, local_client_ptr> m_sessions;
};

/// One relayed connection: a TCP connection to the own web server at 127.0.0.1 whose bytes
/// travel both ways as channel data frames.
class local_session : public local_client, public boost::enable_shared_from_this<local_session> {
public:
    /// Does not connect yet: start() does, once the session is held by a shared pointer.
    local_session(boost::asio::io_service& io, local_client_map& sessions,
                  const Poco::UUID& channel, master_tunnel_client* tunnel,
                  TunnelEnvironment& environment);
    ~local_session() override;

    /// Starts connecting to the web server.
    void start();

    void deliver(const tunnel_message_ptr& frame) override;
    void close() override;
    void do_close(bool remove) override;

    /// Reading from the web server is suspended because the channel is congested.
    bool paused() const { return m_paused; }

private:
    void handle_connect(const boost::system::error_code& error);
    void read_more();
    void handle_read(const boost::system::error_code& error, std::size_t bytes);
    void wait_for_tunnel(long millis);
    void handle_tunnel_wait(const boost::system::error_code& error);
    void do_write();
    void handle_write(const boost::system::error_code& error);

    boost::asio::ip::tcp::socket m_socket;
    tunnel_message_ptr m_read_frame;
    std::deque<tunnel_message_ptr> m_write_queue;
    master_tunnel_client* m_tunnel;
    local_client_map& m_sessions;
    Poco::UUID m_channel;
    bool m_isConnected = false;
    bool m_closed = false;
    bool m_paused = false;
    boost::asio::deadline_timer m_timer;
    TunnelEnvironment& m_environment;
};

/// One connection to the relay server. Built on the relay thread's io_service, it starts at
/// once: finds the relay's address, connects (synchronously, never through a proxy), runs
/// the TLS handshake and the control exchange, then serves the relay's channels until the
/// connection ends. It never reconnects itself: it leaves reconnect_countdown for the relay
/// service. Every operation runs on the io_service's thread; other threads reach it only by
/// posting stop() to the io_service. Never reused: after close() the io_service is run until
/// no handler is left, then the object is deleted.
class tunnel_client_local : public master_tunnel_client {
public:
    tunnel_client_local(boost::asio::io_service& io, boost::asio::ssl::context& context,
                        std::shared_ptr<TunnelEnvironment> environment);
    ~tunnel_client_local() override;
    tunnel_client_local(const tunnel_client_local&) = delete;
    tunnel_client_local& operator=(const tunnel_client_local&) = delete;

    /// Ends the connection (sessions, socket, timer); pending operations complete as aborted.
    /// Runs once; does not report the relay inactive (the destructor does).
    void close();
    /// close(), and no countdown when the address lookup had failed: the relay service's way
    /// of ending the tunnel (posted to the io_service).
    void stop();

    bool deliver(const Poco::UUID& channel, const tunnel_message_ptr& frame, bool removeWhenDrained,
                 std::size_t& queueLength) override;
    bool get_channel_queue_size(const Poco::UUID& channel, std::size_t& queueLength) override;

    /// The relay's signature held.
    bool verified() const { return m_verified; }
    bool closed() const { return m_closed; }
    /// The relayed channels that have a local session.
    std::size_t sessionCount() const { return m_sessions.size(); }

private:
    void start();
    void handle_connect(const boost::system::error_code& error);
    void handle_connect_timeout(const boost::system::error_code& error);
    void handle_handshake(const boost::system::error_code& error);
    void set_timer(long millis);
    void handle_ontimeout(const boost::system::error_code& error);
    void read_header();
    void handle_read_header(const boost::system::error_code& error);
    void handle_read_body(const boost::system::error_code& error);
    /// Acts on a whole frame; false when reading must stop.
    bool handle_frame();
    bool handle_control();
    tunnel_message_ptr next_frame();
    void write_front();
    void handle_write(const boost::system::error_code& error);
    void deliver_control(const tunnel_message_ptr& frame);

    boost::asio::deadline_timer m_timer;
    boost::asio::deadline_timer m_connect_timer;
    boost::asio::io_service& m_io_service;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> m_socket;
    tunnel_message_ptr m_read_frame;
    long m_cursor = -1;
    std::deque<tunnel_message_ptr> m_write_queue;
    std::vector<tunnel_channel_ptr> m_channels;
    bool m_verified = false;
    std::string m_sign_string;
    std::shared_ptr<TunnelEnvironment> m_environment;
    local_client_map m_sessions;
    std::string m_relay_address;
    bool m_stopping = false;
    Poco::Timestamp m_last_heard;
    bool m_closed = false;
};

}  // namespace Core
}  // namespace Orvane

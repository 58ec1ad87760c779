#include "tunnel_client_local.h"

#include "RelayIdentity.h"
#include "RelayPorts.h"
#include "TunnelControl.h"

#include "orvane/message/Exceptions.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <boost/bind/bind.hpp>

#include <algorithm>

namespace Orvane {
namespace Core {

std::atomic<int> reconnect_countdown(0);
std::atomic<tunnel_client_local*> current_client(nullptr);

namespace {

Poco::Logger& tunnelLogger() { return Poco::Logger::get("CoreRelayService"); }

boost::posix_time::milliseconds tunnelMillis(long millis)
{
    return boost::posix_time::milliseconds(millis);
}

std::string tunnelErrorText(const boost::system::error_code& error)
{
    return std::to_string(error.value());
}

/// Logs `line` about an asynchronous operation that ended with `error`: at error level, but
/// at trace level when this side's own close or stop cancelled it, which is no fault.
void logTunnelFailure(const boost::system::error_code& error, const std::string& line)
{
    if (error == boost::asio::error::operation_aborted)
        tunnelLogger().trace(line);
    else
        tunnelLogger().error(line);
}

}  // namespace

// ---------------------------------------------------------------- TunnelEnvironment

TunnelEnvironment::~TunnelEnvironment() = default;

int TunnelEnvironment::relayPort() const
{
    return Orvane::Settings()->getInt("RelayPort", kDefaultRelayPort);
}

int TunnelEnvironment::webPort() const { return API::ProfileManager::getHTTPPort(); }

Data::PeerID TunnelEnvironment::peerID() const { return API::ProfileManager::getPeerID(); }

std::string TunnelEnvironment::authToken() const
{
    return API::ConfigManager::getConfigValue("LOOKUP", "AUTHTOKEN", "");
}

bool TunnelEnvironment::verifySignature(const std::string& signString,
                                        const std::string& signature) const
{
    return RelayIdentity::verifySignature(signString, signature);
}

std::string TunnelEnvironment::translate(const std::string& text) const
{
    return Orvane::PoManager()->getTranslation(text);
}

void TunnelEnvironment::relayActive(bool active) { API::NetworkManager::relayActive(active); }

void TunnelEnvironment::relayStatus(const std::string& status)
{
    API::NetworkManager::relayStatus(status);
}

void TunnelEnvironment::relayIsHTTPS(bool https) { API::NetworkManager::relayIsHTTPS(https); }

void TunnelEnvironment::relayExpiry(const std::string& expiry)
{
    API::NetworkManager::relayExpiry(expiry);
}

void TunnelEnvironment::relayAddress(const Poco::Net::SocketAddress& address)
{
    API::NetworkManager::relayAddress(address);
}

void TunnelEnvironment::localPortOpened(int port) { RelayPorts::add(port); }

long TunnelEnvironment::connectMillis() const { return 10000; }
long TunnelEnvironment::heartbeatMillis() const { return 120000; }
long TunnelEnvironment::silenceMillis() const { return 240000; }
long TunnelEnvironment::pauseMillis() const { return 1000; }

master_tunnel_client::~master_tunnel_client() = default;
local_client::~local_client() = default;

// ---------------------------------------------------------------- local_client_map

void local_client_map::add(const Poco::UUID& channel, const local_client_ptr& session)
{
    m_sessions[channel] = session;
}

void local_client_map::remove(const Poco::UUID& channel) { m_sessions.erase(channel); }

void local_client_map::close(const Poco::UUID& channel)
{
    const auto found = m_sessions.find(channel);
    if (found == m_sessions.end()) return;
    // The session removes itself from the map; keep it alive until its close returns.
    const local_client_ptr session = found->second;
    session->close();
}

void local_client_map::close_all()
{
    // do_close(false) leaves the map alone, so the walk is safe; the copy keeps each session
    // alive through its close.
    const std::map<Poco::UUID, local_client_ptr> sessions = m_sessions;
    for (const auto& entry : sessions) entry.second->do_close(false);
    m_sessions.clear();
}

bool local_client_map::deliver(const Poco::UUID& channel, const tunnel_message_ptr& frame)
{
    const auto found = m_sessions.find(channel);
    if (found == m_sessions.end()) return false;
    found->second->deliver(frame);
    return true;
}

bool local_client_map::contains(const Poco::UUID& channel) const
{
    return m_sessions.count(channel) != 0;
}

// ---------------------------------------------------------------- local_session

local_session::local_session(boost::asio::io_service& io, local_client_map& sessions,
                             const Poco::UUID& channel, master_tunnel_client* tunnel,
                             TunnelEnvironment& environment)
    : m_socket(io),
      m_tunnel(tunnel),
      m_sessions(sessions),
      m_channel(channel),
      m_timer(io),
      m_environment(environment)
{
}

local_session::~local_session()
{
    try {
        boost::system::error_code ignored;
        m_timer.cancel(ignored);
        if (m_socket.is_open()) {
            m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            m_socket.close(ignored);
        }
    } catch (const std::exception& e) {
        tunnelLogger().error(std::string("Orvane::Core::local_session::~local_session") +
                             "Exception closing local session: " + e.what());
    }
}

void local_session::start()
{
    const boost::asio::ip::tcp::endpoint web(boost::asio::ip::address_v4::loopback(),
                                             static_cast<unsigned short>(m_environment.webPort()));
    m_socket.async_connect(web, boost::bind(&local_session::handle_connect, shared_from_this(),
                                            boost::asio::placeholders::error));
}

void local_session::handle_connect(const boost::system::error_code& error)
{
    if (m_closed) return;
    if (error) {
        logTunnelFailure(
            error, "Orvane::Core::local_session::handle_connect Caught handle_connect error " +
                       error.message());
        if (error != boost::asio::error::operation_aborted) do_close(true);
        return;
    }
    // The web server counts this connection's requests as relayed from its first byte on.
    boost::system::error_code ignored;
    const boost::asio::ip::tcp::endpoint local = m_socket.local_endpoint(ignored);
    if (!ignored) m_environment.localPortOpened(local.port());
    m_isConnected = true;
    do_write();
    read_more();
}

void local_session::read_more()
{
    m_paused = false;
    m_read_frame.reset(new tunnel_message);
    m_socket.async_read_some(boost::asio::buffer(m_read_frame->body(), kSessionReadSize),
                             boost::bind(&local_session::handle_read, shared_from_this(),
                                         boost::asio::placeholders::error,
                                         boost::asio::placeholders::bytes_transferred));
}

void local_session::handle_read(const boost::system::error_code& error, std::size_t bytes)
{
    if (error) {
        if (error != boost::asio::error::operation_aborted && !m_closed) do_close(true);
        return;
    }
    if (m_closed) return;
    tunnel_client_local* const client = current_client;
    if (m_tunnel == nullptr || client == nullptr) return;
    std::size_t queued = 0;
    if (!client->get_channel_queue_size(m_channel, queued)) {
        tunnelLogger().trace("Orvane::Core::local_session::handle_read ******** Invalid "
                             "handle_read function after object destruction");
        return;
    }
    m_read_frame->set_body_length(bytes);
    m_read_frame->set_channel(m_channel);
    m_read_frame->set_operation(tunnel_message::kChannelData);
    m_read_frame->encode_header();
    if (!m_tunnel->deliver(m_channel, m_read_frame, false, queued)) {
        do_close(true);
        return;
    }
    if (queued <= kPauseQueueLength)
        read_more();
    else
        wait_for_tunnel(m_environment.pauseMillis());
}

void local_session::wait_for_tunnel(long millis)
{
    m_paused = true;
    m_timer.expires_from_now(tunnelMillis(millis));
    m_timer.async_wait(boost::bind(&local_session::handle_tunnel_wait, shared_from_this(),
                                   boost::asio::placeholders::error));
}

void local_session::handle_tunnel_wait(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted || m_closed) return;
    std::size_t queued = 0;
    if (m_tunnel != nullptr) m_tunnel->get_channel_queue_size(m_channel, queued);
    if (queued > kResumeQueueLength)
        wait_for_tunnel(m_environment.pauseMillis());
    else
        read_more();
}

void local_session::deliver(const tunnel_message_ptr& frame)
{
    const bool idle = m_write_queue.empty();
    m_write_queue.push_back(frame);
    if (m_isConnected && idle) do_write();
}

void local_session::do_write()
{
    poco_assert(m_isConnected);
    if (m_write_queue.empty()) return;
    const tunnel_message_ptr& front = m_write_queue.front();
    boost::asio::async_write(m_socket, boost::asio::buffer(front->body(), front->body_length()),
                             boost::bind(&local_session::handle_write, shared_from_this(),
                                         boost::asio::placeholders::error));
}

void local_session::handle_write(const boost::system::error_code& error)
{
    poco_assert(m_isConnected);
    if (error) {
        if (error != boost::asio::error::operation_aborted && !m_closed) do_close(true);
        return;
    }
    if (m_closed) return;
    m_write_queue.pop_front();
    if (!m_write_queue.empty()) do_write();
}

void local_session::close() { do_close(true); }

void local_session::do_close(bool remove)
{
    // A session ends once: the relay hears of it by one REMOVECONNECTION.
    if (m_closed) return;
    m_closed = true;
    const boost::shared_ptr<local_session> self = shared_from_this();
    if (m_tunnel != nullptr) {
        try {
            std::size_t queued = 0;
            m_tunnel->deliver(
                m_channel,
                TunnelControl::frame(TunnelControl::removeConnection(m_channel), m_channel), true,
                queued);
        } catch (const std::exception& e) {
            tunnelLogger().error(std::string("Orvane::Core::local_session::do_close") +
                                 "Exception closing local session: " + e.what());
        }
    }
    try {
        boost::system::error_code ignored;
        m_timer.cancel(ignored);
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    } catch (const std::exception& e) {
        tunnelLogger().error(std::string("Orvane::Core::local_session::do_close") +
                             "Exception closing local session: " + e.what());
    } catch (...) {
    }
    try {
        boost::system::error_code ignored;
        m_socket.close(ignored);
    } catch (...) {
    }
    if (remove) m_sessions.remove(m_channel);
}

// ---------------------------------------------------------------- tunnel_client_local

tunnel_client_local::tunnel_client_local(boost::asio::io_service& io,
                                         boost::asio::ssl::context& context,
                                         std::shared_ptr<TunnelEnvironment> environment)
    : m_timer(io),
      m_connect_timer(io),
      m_io_service(io),
      m_socket(io, context),
      m_environment(std::move(environment))
{
    start();
    current_client = this;
}

tunnel_client_local::~tunnel_client_local()
{
    current_client = nullptr;
    m_environment->relayActive(false);
    close();
}

void tunnel_client_local::start()
{
    m_environment->relayActive(false);
    m_relay_address.clear();
    if (!m_environment->relayIP(m_relay_address)) {
        tunnelLogger().error(" *** Unable to Get Relay Server IP ***** ");
        m_environment->relayStatus(m_environment->translate("Error: No Relay Available"));
        boost::system::error_code ignored;
        if (m_socket.lowest_layer().is_open()) m_socket.lowest_layer().close(ignored);
        if (!m_stopping) reconnect_countdown = 30;
        return;
    }
    try {
        tunnelLogger().trace(" === Connecting to Relay: " + m_relay_address);
        const boost::asio::ip::tcp::endpoint relay(
            boost::asio::ip::address::from_string(m_relay_address),
            static_cast<unsigned short>(m_environment->relayPort()));
        m_channels.clear();
        // A relay that never answers ends the attempt at the deadline, TLS handshake included;
        // the io_service's thread stays free meanwhile.
        m_connect_timer.expires_from_now(tunnelMillis(m_environment->connectMillis()));
        m_connect_timer.async_wait(boost::bind(&tunnel_client_local::handle_connect_timeout, this,
                                               boost::asio::placeholders::error));
        m_socket.lowest_layer().async_connect(relay,
                                              boost::bind(&tunnel_client_local::handle_connect,
                                                          this, boost::asio::placeholders::error));
    } catch (const std::exception& e) {
        tunnelLogger().error(std::string("Orvane::Core::tunnel_client_local::start") +
                             "Exception connecting to server: " + e.what());
        m_environment->relayStatus(m_environment->translate("Error: Unable To Connect"));
        reconnect_countdown = 30;
        close();
    } catch (...) {
        tunnelLogger().trace(std::string("Orvane::Core::tunnel_client_local::start") +
                             "Exception: connecting to server ");
        reconnect_countdown = 30;
        close();
    }
}

void tunnel_client_local::handle_connect(const boost::system::error_code& error)
{
    if (m_closed) return;
    if (error) {
        tunnelLogger().error(std::string("Orvane::Core::tunnel_client_local::start") +
                             "Exception connecting to server: " + error.message());
        m_environment->relayStatus(m_environment->translate("Error: Unable To Connect"));
        reconnect_countdown = 30;
        close();
        return;
    }
    m_socket.async_handshake(boost::asio::ssl::stream_base::client,
                             boost::bind(&tunnel_client_local::handle_handshake, this,
                                         boost::asio::placeholders::error));
}

void tunnel_client_local::handle_connect_timeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted || m_closed) return;
    tunnelLogger().error(std::string("Orvane::Core::tunnel_client_local::start") +
                         "Exception connecting to server: timed out");
    m_environment->relayStatus(m_environment->translate("Error: Unable To Connect"));
    reconnect_countdown = 30;
    close();
}

void tunnel_client_local::handle_handshake(const boost::system::error_code& error)
{
    boost::system::error_code ignored;
    m_connect_timer.cancel(ignored);
    if (error) {
        logTunnelFailure(error, "Orvane::Core::tunnel_client_local::handle_handshake" +
                                    tunnelErrorText(error) + " Caught handle_handshake error " +
                                    error.message());
        if (error != boost::asio::error::operation_aborted) {
            reconnect_countdown = 30;
            close();
        }
        return;
    }
    m_read_frame.reset(new tunnel_message);
    tunnelLogger().trace(" === Connected to Relay === ");
    m_environment->relayAddress(Poco::Net::SocketAddress(m_relay_address, kPublishedRelayPort));
    m_channels.push_back(tunnel_channel_ptr(new tunnel_channel(Poco::UUID::null())));

    tunnelLogger().trace(std::string("Orvane::Core::tunnel_client_local::handle_handshake") +
                         " Sending Relay HEARTBEAT: ");
    deliver_control(TunnelControl::heartbeat());
    m_last_heard.update();
    set_timer(m_environment->heartbeatMillis());
    try {
        deliver_control(
            TunnelControl::frame(TunnelControl::init(m_environment->peerID()), Poco::UUID::null()));
    } catch (const std::exception& e) {
        tunnelLogger().error(std::string("Orvane::Core::tunnel_client_local::handle_handshake") +
                             " Caught handle_handshake error " + e.what());
        reconnect_countdown = 30;
        close();
        return;
    }
    read_header();
}

void tunnel_client_local::deliver_control(const tunnel_message_ptr& frame)
{
    std::size_t queued = 0;
    deliver(Poco::UUID::null(), frame, false, queued);
}

void tunnel_client_local::set_timer(long millis)
{
    // The ticks keep their period from the handshake on, whatever the handlers took.
    if (m_timer.expires_at() == boost::posix_time::ptime() ||
        m_timer.expires_at() + tunnelMillis(millis) <
            boost::asio::deadline_timer::traits_type::now())
        m_timer.expires_from_now(tunnelMillis(millis));
    else
        m_timer.expires_at(m_timer.expires_at() + tunnelMillis(millis));
    m_timer.async_wait(boost::bind(&tunnel_client_local::handle_ontimeout, this,
                                   boost::asio::placeholders::error));
}

void tunnel_client_local::handle_ontimeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted || m_closed) return;
    // The silence is measured at the tick's due time (a handler that runs late does not
    // lengthen it), in whole 240ths of its limit (whole seconds of 240): the tick due when
    // the limit is reached still sends a heartbeat, the next one ends the tunnel.
    const long late =
        std::max<long>(0, (boost::asio::deadline_timer::traits_type::now() - m_timer.expires_at())
                              .total_milliseconds());
    const long silentMillis = std::max<long>(0, m_last_heard.elapsed() / 1000 - late);
    const long silent = silentMillis * 240 / std::max(1L, m_environment->silenceMillis());
    if (silent <= 240) {
        deliver_control(TunnelControl::heartbeat());
        set_timer(m_environment->heartbeatMillis());
        return;
    }
    tunnelLogger().error(std::string("Orvane::Core::tunnel_client_local::handle_ontimeout") +
                         " Timedout Waiting for Server: ");
    m_environment->relayStatus(m_environment->translate("Error: Relay Timedout "));
    close();
}

void tunnel_client_local::read_header()
{
    m_read_frame.reset(new tunnel_message);
    boost::asio::async_read(
        m_socket, boost::asio::buffer(m_read_frame->data(), tunnel_message::header_length),
        boost::bind(&tunnel_client_local::handle_read_header, this,
                    boost::asio::placeholders::error));
}

void tunnel_client_local::handle_read_header(const boost::system::error_code& error)
{
    if (!error && m_read_frame->decode_header()) {
        m_last_heard.update();
        // A heartbeat's body, if it has one, is read and dropped so that the stream stays in
        // step with the frames.
        if (m_read_frame->operation() == tunnel_message::kHeartbeat &&
            m_read_frame->body_length() == 0) {
            read_header();
            return;
        }
        boost::asio::async_read(
            m_socket, boost::asio::buffer(m_read_frame->body(), m_read_frame->body_length()),
            boost::bind(&tunnel_client_local::handle_read_body, this,
                        boost::asio::placeholders::error));
        return;
    }
    logTunnelFailure(error, "Orvane::Core::tunnel_client_local::handle_read_header " +
                                tunnelErrorText(error) + " Caught handle_read error " +
                                error.message());
    if (error != boost::asio::error::operation_aborted) {
        reconnect_countdown = 30;
        close();
    }
}

void tunnel_client_local::handle_read_body(const boost::system::error_code& error)
{
    if (error) {
        if (error != boost::asio::error::operation_aborted) close();
        return;
    }
    const char* const where = "Orvane::Core::tunnel_client_local::handle_read_body";
    try {
        if (!handle_frame()) return;
    } catch (const Poco::Exception& e) {
        tunnelLogger().error(std::string(where) +
                             "Exception when Reading tunnel data: " + e.message());
        reconnect_countdown = 30;
        close();
        return;
    } catch (const Orvane::Exception& e) {
        tunnelLogger().error(std::string(where) +
                             "Exception when reading tunnel data: " + e.message());
        reconnect_countdown = 30;
        close();
        return;
    } catch (const std::exception& e) {
        tunnelLogger().error(std::string(where) +
                             "Exception caught reading tunnel data: " + e.what());
        reconnect_countdown = 30;
        close();
        return;
    } catch (...) {
        tunnelLogger().error(std::string(where) + "Exception when reading tunnel data ");
        reconnect_countdown = 30;
        close();
        return;
    }
    if (!m_closed) read_header();
}

bool tunnel_client_local::handle_frame()
{
    switch (m_read_frame->operation()) {
    case tunnel_message::kChannelData:
        if (!m_verified) {
            tunnelLogger().error("DATA before Connection was Verified: Closing...");
            close();
            return false;
        }
        m_sessions.deliver(m_read_frame->channel(), m_read_frame);
        return true;
    case tunnel_message::kControl:
        return handle_control();
    default:
        return true;
    }
}

bool tunnel_client_local::handle_control()
{
    Data::Message control = TunnelControl::read(*m_read_frame);
    const std::string& command = control.getOperation();
    Data::VariantRow& row = control[TunnelControl::kRow];
    const Poco::UUID channel = m_read_frame->channel();

    if (command == TunnelControl::kStartConnection) {
        if (!m_verified) {
            tunnelLogger().error("STARTCONNECTION before Connection was Verified: Closing...");
            close();
            return false;
        }
        if (m_sessions.contains(channel)) {
            // The relay gives every connection a fresh id; an open one is kept as it is.
            tunnelLogger().error("Duplicate STARTCONNECTION");
            return true;
        }
        m_channels.push_back(tunnel_channel_ptr(new tunnel_channel(channel)));
        const boost::shared_ptr<local_session> session(
            new local_session(m_io_service, m_sessions, channel, this, *m_environment));
        m_sessions.add(channel, session);
        session->start();
        return true;
    }
    if (command == TunnelControl::kRemoveConnection) {
        if (!m_verified) {
            tunnelLogger().error("REMOVECONNECTION before Connection was Verified: Closing...");
            close();
            return false;
        }
        m_sessions.close(channel);
        for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
            if ((*it)->m_id == channel) {
                const long index = static_cast<long>(it - m_channels.begin());
                m_channels.erase(it);
                // The writer's position stays on the channel it last served.
                if (index <= m_cursor) --m_cursor;
                break;
            }
        }
        return true;
    }
    if (command == TunnelControl::kVerify) {
        tunnelLogger().trace("RelayServer VERIFY");
        const std::string salt = row[TunnelControl::kSalt].getString();
        if (!RelayIdentity::acceptableSalt(salt)) {
            tunnelLogger().error("Invalid Salt in VERIFY");
            m_environment->relayStatus(m_environment->translate("Error: Bad Server Params"));
            close();
            return false;
        }
        m_sign_string = Util::generateUUID().toString();
        deliver_control(TunnelControl::frame(
            TunnelControl::doVerify(m_environment->authToken(), salt, m_sign_string),
            Poco::UUID::null()));
        return true;
    }
    if (command == TunnelControl::kVerified) {
        m_verified = m_environment->verifySignature(m_sign_string,
                                                    row[TunnelControl::kSignature].getString());
        if (!m_verified) {
            tunnelLogger().error("Unable to Verify Server Identity. Closing Connection");
            m_environment->relayStatus(m_environment->translate("Error: Unverified Relay Server"));
            m_environment->relayActive(false);
            close();
            return false;
        }
        const bool useSSL = row[TunnelControl::kUseSSL].getBool();
        const std::string expiry = row.hasField(TunnelControl::kExpiry)
                                       ? row[TunnelControl::kExpiry].getString()
                                       : std::string();
        tunnelLogger().information("RelayServer VERIFIED");
        if (m_relay_address != "127.0.0.1") m_environment->relayVerified(m_relay_address);
        m_environment->relayActive(true);
        m_environment->relayStatus("");
        m_environment->relayIsHTTPS(useSSL);
        m_environment->relayExpiry(expiry);
        return true;
    }
    if (command == TunnelControl::kFailed) {
        const std::string message = row[TunnelControl::kMessage].getString();
        tunnelLogger().error("RelayServer Failed to Accept Connection: " + message);
        const std::string expiry = row.hasField(TunnelControl::kExpiry)
                                       ? row[TunnelControl::kExpiry].getString()
                                       : std::string();
        if (row[TunnelControl::kRetry].getBool()) {
            reconnect_countdown = 100;
        } else {
            tunnelLogger().error("Disabling Relay because of Server Error");
            m_environment->relayActive(false);
            m_environment->relayExpiry(expiry);
            reconnect_countdown = 500;
        }
        m_environment->relayStatus(message);
        close();
        return false;
    }
    tunnelLogger().error("Unknown Control Command Recvd: " + command);
    return true;
}

bool tunnel_client_local::deliver(const Poco::UUID& channel, const tunnel_message_ptr& frame,
                                  bool removeWhenDrained, std::size_t& queueLength)
{
    tunnel_channel_ptr target;
    for (const tunnel_channel_ptr& candidate : m_channels) {
        if (candidate->m_id == channel) {
            target = candidate;
            break;
        }
    }
    if (!target) return false;
    target->m_queue.push_back(frame);
    target->m_remove_when_drained = removeWhenDrained;
    queueLength = target->m_queue.size();
    if (m_write_queue.empty() && !m_closed) {
        const tunnel_message_ptr next = next_frame();
        poco_assert(next);
        m_write_queue.push_back(next);
        write_front();
    }
    return true;
}

bool tunnel_client_local::get_channel_queue_size(const Poco::UUID& channel,
                                                 std::size_t& queueLength)
{
    queueLength = 0;
    for (const tunnel_channel_ptr& candidate : m_channels) {
        if (candidate->m_id == channel) {
            queueLength = candidate->m_queue.size();
            return true;
        }
    }
    return false;
}

tunnel_message_ptr tunnel_client_local::next_frame()
{
    const std::size_t turns = 2 * m_channels.size();
    for (std::size_t turn = 0; turn < turns; ++turn) {
        ++m_cursor;
        if (m_cursor >= static_cast<long>(m_channels.size())) {
            if (m_channels.empty()) {
                m_cursor = -1;
                break;
            }
            m_cursor = 0;
        }
        const tunnel_channel_ptr channel = m_channels[static_cast<std::size_t>(m_cursor)];
        if (!channel->m_queue.empty()) {
            const tunnel_message_ptr frame = channel->m_queue.front();
            channel->m_queue.pop_front();
            return frame;
        }
        if (channel->m_remove_when_drained) {
            m_channels.erase(m_channels.begin() + m_cursor);
            --m_cursor;
        }
    }
    return tunnel_message_ptr();
}

void tunnel_client_local::write_front()
{
    const tunnel_message_ptr& front = m_write_queue.front();
    boost::asio::async_write(
        m_socket, boost::asio::buffer(front->data(), front->length()),
        boost::bind(&tunnel_client_local::handle_write, this, boost::asio::placeholders::error));
}

void tunnel_client_local::handle_write(const boost::system::error_code& error)
{
    if (error) {
        logTunnelFailure(error, std::string("Orvane::Core::tunnel_client_local::handle_write") +
                                    " Caught handle_write error " + error.message());
        if (error != boost::asio::error::operation_aborted) {
            reconnect_countdown = 30;
            close();
        }
        return;
    }
    m_write_queue.pop_front();
    if (m_closed) return;
    if (m_write_queue.empty()) {
        const tunnel_message_ptr next = next_frame();
        if (next) {
            m_write_queue.push_back(next);
            write_front();
        }
    } else {
        write_front();
    }
}

void tunnel_client_local::close()
{
    if (m_closed) return;
    m_closed = true;
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
    m_connect_timer.cancel(ignored);
    m_sessions.close_all();
    if (m_socket.lowest_layer().is_open()) m_socket.lowest_layer().close(ignored);
}

void tunnel_client_local::stop()
{
    m_stopping = true;
    if (!m_closed) close();
}

}  // namespace Core
}  // namespace Orvane

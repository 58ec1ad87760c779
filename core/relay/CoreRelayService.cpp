/*
 * Keeps a relay tunnel running on a thread of its own for as long as the relay is wanted, and
 * finds the relay's address for it. Messages only set flags and ask for stops; the relay thread in
 * run() builds each tunnel client, drives its io_service until the client is done, then counts
 * down to the next attempt. Other threads reach the client through stopTunnel(), which posts to
 * that io_service under _tunnelMutex. The last verified address is remembered in a cache and in
 * the configuration, both guarded by one mutex. startup() must come before shutdown(), which joins
 * the thread before it drops the io_service.
 */
#include "CoreRelayService.h"

#include "RelayAddressReply.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/DeferredDispatcher.h"
#include "orvane/dispatch/Dispatcher.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/message/Exceptions.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <exception>

namespace Orvane {
namespace Core {

namespace {

const char* const kRelayProcessMessage = "Orvane::Core::CoreRelayService::processMessage";
const char* const kRelayRun = "Orvane::Core::CoreRelayService::run";
/// The one-shot address cache before it has read the configuration.
const char* const kRelayIPUnread = "empty";
/// The largest address service reply read, bytes.
const std::size_t kRelayReplyLimit = 64 * 1024;
// Also the unit of reconnect_countdown, which drops by one on each pass: a countdown of 5 lasts
// about five seconds.
const long kRelayPassMillis = 1000;
const long kRelayToggleMillis = 2000;
// Waited twice in a flush, once with networking off and once after it is back on, so a flush takes
// about ten seconds.
const long kRelayFlushMillis = 5000;

Poco::Logger& relayLogger() { return Poco::Logger::get("CoreRelayService"); }

std::mutex& relayIPMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Hold relayIPMutex() while using the reference. The text has three states: kRelayIPUnread before
// the configuration is read, an empty string when there is no address to try, and otherwise the
// address.
std::string& relayIPCache()
{
    static std::string cache = kRelayIPUnread;
    return cache;
}

/// Hands out the remembered relay once; false when there is none to try.
bool takeRememberedRelay(std::string& address)
{
    // Held across the read, the clearing and the write to the configuration, so two callers cannot
    // both be given the same remembered address.
    std::lock_guard<std::mutex> lock(relayIPMutex());
    std::string& cache = relayIPCache();
    if (cache == kRelayIPUnread)
        cache = API::ConfigManager::getConfigValue("CORERELAY", "LASTUSEDRELAYIP", "");
    if (cache.empty() || cache == "127.0.0.1") return false;
    address = cache;
    // Cleared here and in the configuration, so an address that turns out dead is not tried again,
    // even after a restart. It comes back only through rememberRelayIP().
    cache.clear();
    API::ConfigManager::setConfigValue("CORERELAY", "LASTUSEDRELAYIP", "");
    return true;
}

// Writes `address` only on success. A missing URL, a failed connection, a status other than 200
// and a reply without a usable address all return false and leave it untouched.
bool askRelayAddressService(std::string& address)
{
    std::string url;
    try {
        url = Orvane::Settings()->getSetting("RelayServiceURL").getString();
    } catch (const std::exception&) {
        // Not set: as empty.
    }
    if (url.empty()) {
        relayLogger().error("Orvane Relay URL Missing!");
        return false;
    }
    try {
        const Poco::URI uri(url);
        std::string target = uri.getPathAndQuery();
        // A URL without a path, such as one with a host alone, gives an empty target, but an HTTP
        // request line needs at least "/".
        if (target.empty()) target = "/";
        Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(),
                                              Orvane::SSLSettings()->clientContext());
        session.setTimeout(Poco::Timespan(10, 0));
        // The proxy has to be set before sendRequest() opens the connection.
        if (API::ProfileManager::getHTTPProxyEnabled())
            session.setProxy(API::ProfileManager::getHTTPProxyHost(),
                             static_cast<Poco::UInt16>(API::ProfileManager::getHTTPProxyPort()));
        Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(get);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        // Read before the status is checked, so the log shows the body of an error reply as well.
        const std::string body = Util::readReplyBody(in, response, kRelayReplyLimit);
        relayLogger().information("--- Orvane Server Response: " + body);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            relayLogger().error("Orvane Get SessionID failed with Bad HTTP Status");
            return false;
        }
        const std::string ip = relayAddressOfReply(body);
        if (ip.empty()) return false;
        address = ip;
        return true;
    } catch (const Poco::Exception& e) {
        relayLogger().error("Exception when Getting Relay IP: " + e.message());
    } catch (...) {
        relayLogger().error("Unknown Exception when Getting Relay IP");
    }
    return false;
}

// All three must hold: an internal source, the owner role and a local origin. Each operation that
// starts or stops the relay checks this first.
bool hasRelayRights(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                     Data::AuthKey::AUTH_ROLE_OWNER,
                                     Data::AuthKey::AUTH_LOCATION_LOCAL);
}

/// What the tunnel client asks of the relay service.
class ServiceTunnelEnvironment : public TunnelEnvironment {
public:
    bool relayIP(std::string& address) override { return getRelayIP(address); }
    // Closes the circle with relayIP(): an address is used up when handed out, and is stored again
    // once the tunnel client reports it verified.
    void relayVerified(const std::string& address) override { rememberRelayIP(address); }
};

// Wraps the real tunnel client in the RelayTunnel interface, so the service depends only on
// close() and stop() and its TunnelMaker can supply another implementation.
class LocalRelayTunnel : public RelayTunnel {
public:
    LocalRelayTunnel(boost::asio::io_service& io, boost::asio::ssl::context& context,
                     std::shared_ptr<TunnelEnvironment> environment)
        : _client(io, context, std::move(environment))
    {
    }
    void close() override { _client.close(); }
    void stop() override { _client.stop(); }

private:
    tunnel_client_local _client;
};

}  // namespace

bool getRelayIP(std::string& address)
{
    // The remembered address is offered once. If it fails and nothing verifies it, the next call
    // finds the cache empty and asks the address service.
    if (takeRememberedRelay(address)) return true;
    return askRelayAddressService(address);
}

void rememberRelayIP(const std::string& address)
{
    std::lock_guard<std::mutex> lock(relayIPMutex());
    relayIPCache() = address;
    API::ConfigManager::setConfigValue("CORERELAY", "LASTUSEDRELAYIP", address);
}

// Sets the cache back to unread without touching the configuration, so the next lookup reads the
// stored address again.
void forgetRelayIP()
{
    std::lock_guard<std::mutex> lock(relayIPMutex());
    relayIPCache() = kRelayIPUnread;
}

RelayTunnel::~RelayTunnel() = default;

RelaySwitches::~RelaySwitches() = default;
bool RelaySwitches::relayEnabled() { return API::NetworkManager::relayEnable(); }
void RelaySwitches::switchRelay(bool on) { API::NetworkManager::relayEnable(on); }
bool RelaySwitches::https() { return API::ProfileManager::isHTTPS(); }
bool RelaySwitches::offForHTTPS()
{
    return API::ConfigManager::getConfigValue("corerelayservice", "OffForHTTPS", "0") == "1";
}
// Records that HTTPS, not the user, turned the relay off. On a later NETWORK ONLINE with HTTPS
// off, this is what allows the relay to be switched back on.
void RelaySwitches::offForHTTPS(bool off)
{
    API::ConfigManager::setConfigValue("corerelayservice", "OffForHTTPS", off ? "1" : "0");
}
bool RelaySwitches::networkEnabled() { return API::NetworkManager::networkEnable(); }
void RelaySwitches::switchNetwork(bool on) { API::NetworkManager::networkEnable(on); }
void RelaySwitches::status(const std::string& text) { API::NetworkManager::relayStatus(text); }

CoreRelayService::CoreRelayService()
    : CoreRelayService(std::make_shared<RelaySwitches>(),
                       [](boost::asio::io_service& io, boost::asio::ssl::context& context,
                          std::shared_ptr<TunnelEnvironment> environment) {
    return std::unique_ptr<RelayTunnel>(new LocalRelayTunnel(io, context, std::move(environment)));
      })
{
}

CoreRelayService::CoreRelayService(std::shared_ptr<RelaySwitches> switches, TunnelMaker maker)
    : _dispatcher(nullptr),
      _name("corerelayservice"),
      _switches(std::move(switches)),
      _maker(std::move(maker)),
      _thread("CoreRelayService"),
      _threadStarted(false),
      _stop(false),
      _running(false),
      _io(new boost::asio::io_service),
      _generation(0)
{
}

CoreRelayService::~CoreRelayService()
{
    // True only if shutdown() has not run since startup(). The thread uses this object's members,
    // so it must be joined before they are destroyed.
    if (_threadStarted) {
        _stop = true;
        stopTunnel();
        _pause.interrupt();
        _thread.join();
    }
}

bool CoreRelayService::init(const std::string&) { return true; }

const std::string& CoreRelayService::name() const { return _name; }

bool CoreRelayService::startup(System::MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    dispatcher->postMessage(
        Util::MessageUtil::createNewEventNotifierSubscribeMessage(_name, "NETWORK ONLINE"));
    dispatcher->postMessage(
        Util::MessageUtil::createNewEventNotifierSubscribeMessage(_name, "NETWORK OFFLINE"));
    // The constructor makes the first io_service; a new one is needed only after shutdown() has
    // dropped it.
    if (!_io) _io.reset(new boost::asio::io_service);
    // Clears what an earlier shutdown() left behind. This must happen before the thread starts, or
    // run() would leave its loop at once and its pauses would not wait.
    _stop = false;
    _pause.reset();
    _togglePause.reset();
    forgetRelayIP();
    _thread.start(*this);
    _threadStarted = true;
    // Returns only once run() has signalled that the relay thread is up.
    _started.wait();
    return true;
}

bool CoreRelayService::shutdown()
{
    relayLogger().trace("Shutdown Core Relay Service");
    // Set before stopTunnel(): if the relay thread is just building a client, there is none to
    // stop yet, and runTunnel() checks this flag after publishing the new one.
    _stop = true;
    stopTunnel();
    // A pass or a flush in progress ends at once; the flush still turns networking back on.
    _pause.interrupt();
    _togglePause.interrupt();
    if (_dispatcher != nullptr)
        _dispatcher->postMessage(
            Util::MessageUtil::createNewEventNotifierUnSubscribeAllMessage(_name));
    // The thread runs on _io, so it has to end before _io is reset below.
    if (_threadStarted) {
        _thread.join();
        _threadStarted = false;
    }
    {
        // stopTunnel() tests _io under the same mutex, so a message that arrives after this finds
        // none and does nothing.
        std::lock_guard<std::mutex> lock(_tunnelMutex);
        if (_io) {
            _io->stop();
            _io->reset();
            _io.reset();
        }
    }
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    relayLogger().trace("CoreRelayService:Shutdown complete");
    return true;
}

void CoreRelayService::onMessage(const void* sender, Data::MessagePtr& message)
{
    // Messages from the main dispatcher are passed to the deferred one and handled when they come
    // back from there. DISABLE_RELAY can pause for two seconds, which would otherwise hold up the
    // main dispatcher.
    if (senderDispatcher(sender)->dispatcherId() == Defs::DISPATCHER_MAIN) {
        Orvane::DeferredDispatcher()->postMessage(message);
        return;
    }
    processMessage(message);
}

// May be called from any thread. It returns once the stop is posted, not once the client has
// stopped.
void CoreRelayService::stopTunnel()
{
    std::lock_guard<std::mutex> lock(_tunnelMutex);
    if (!_tunnel || !_io) return;
    // Ties the request to the present client. A handler posted for generation 3 that only runs
    // when generation 4 is in place sees the difference and leaves the new client alone.
    const unsigned long generation = _generation;
    _io->post([this, generation] {
        // On the relay thread, which alone replaces the tunnel client. A stop asked for twice
        // (a message and the relay thread itself) stops the client once.
        if (!_tunnel || _generation != generation || _stoppedGeneration == generation) return;
        _stoppedGeneration = generation;
        _tunnel->stop();
    });
}

void CoreRelayService::startRelay()
{
    // With HTTPS on the relay is refused: it is switched off, the reason is kept for later and the
    // status tells the user. _running is not set, so the relay thread starts nothing.
    if (_switches->https()) {
        relayLogger().error("Disabling Relay because SSL is enabled");
        _switches->switchRelay(false);
        _switches->offForHTTPS(true);
        _switches->status(
            Orvane::PoManager()->getTranslation("Relay Disabled because SSL is enabled."));
        return;
    }
    relayLogger().information("Starting Relay Service");
    // Zeroed before _running is set, so the relay thread does not sit out an old countdown; it
    // connects on its next pass, within about a second.
    reconnect_countdown = 0;
    _running = true;
}

void CoreRelayService::processMessage(const Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    try {
        if (operation == "BOOT_EVENT_NOTIFICATION") {
            if (!hasRelayRights(message)) {
                relayLogger().error("Relay: Failed Authentication for Event Notification");
                return;
            }
            // NETWORK ONLINE has three outcomes: an enabled relay starts; one that HTTPS had
            // turned off is switched on again if HTTPS is now off; otherwise the status is
            // cleared. While HTTPS is on and the relay off, the status stays, so its explanation
            // remains visible.
            const std::string event = (*message)["EVENT"]["EVENT_NAME"].getString();
            if (event == "NETWORK ONLINE") {
                if (_switches->relayEnabled()) {
                    startRelay();
                } else if (!_switches->https() && _switches->offForHTTPS()) {
                    relayLogger().information("HTTPS is off: the relay it turned off is back on");
                    _switches->offForHTTPS(false);
                    _switches->switchRelay(true);
                    startRelay();
                } else if (!_switches->https()) {
                    _switches->status("");
                }
            } else if (event == "NETWORK OFFLINE" && _running) {
                relayLogger().information("Stopping Relay Service");
                // Cleared before the stop is posted, so the relay thread does not build a new
                // client once the old one ends.
                _running = false;
                stopTunnel();
            }
        } else if (operation == "ENABLE_RELAY") {
            if (!hasRelayRights(message)) {
                relayLogger().error("Relay: Failed Authentication for EnableRelay");
                return;
            }
            startRelay();
        } else if (operation == "DISABLE_RELAY") {
            if (!hasRelayRights(message)) {
                relayLogger().error("Relay: Failed Authentication for DisableRelay");
                return;
            }
            // A relay that is not running has nothing to stop, and networking is then not toggled
            // either.
            if (!_running) return;
            relayLogger().information("Stopping Relay Service");
            _running = false;
            stopTunnel();
            // Networking is turned off and on only if it was on. shutdown() can cut the wait
            // short, but the switch back on still follows. _togglePause is separate from _pause,
            // which belongs to the relay thread.
            if (_switches->networkEnabled()) {
                _switches->switchNetwork(false);
                _togglePause.wait(kRelayToggleMillis);
                _switches->switchNetwork(true);
            }
        } else {
            relayLogger().error("Unknown Message Received by Relay Service" + operation);
        }
    } catch (const Poco::Exception& e) {
        relayLogger().error(std::string(kRelayProcessMessage) +
                            " Caught UnHandled Poco::Exception : " + e.name() + ": " +
                            e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        relayLogger().error(std::string(kRelayProcessMessage) +
                            " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        relayLogger().error(std::string(kRelayProcessMessage) +
                            " Caught UnHandled Unknown Exception ");
    }
}

void CoreRelayService::run()
{
    _started.set();
    // The relay proves itself inside the tunnel, so the TLS layer checks no certificate.
    boost::asio::ssl::context context(boost::asio::ssl::context::sslv23);
    context.set_verify_mode(boost::asio::ssl::verify_none);
    // True from the end of a tunnel run until the flush that follows it, so each run leads to at
    // most one flush.
    bool ranSinceFlush = false;
    while (!_stop) {
        try {
            // runTunnel() blocks for the whole life of a client, so the rest of the pass happens
            // only after that client has ended.
            if (_running && reconnect_countdown <= 0) {
                runTunnel(context);
                ranSinceFlush = true;
            }
            if (_stop) break;
            _pause.wait(kRelayPassMillis);
            // Lowers the countdown without overwriting a change made meanwhile. If 5 was read and
            // startRelay() then stores 0, the exchange fails, `left` becomes 0 and the loop ends
            // with the 0 intact.
            int left = reconnect_countdown.load();
            while (left > 0 && !reconnect_countdown.compare_exchange_weak(left, left - 1)) {
            }
            // Flushes only when a reconnect is due: the countdown is over and the relay still
            // wanted. The flush finishes before the next pass builds a client.
            if (ranSinceFlush && _running && reconnect_countdown <= 0 &&
                _switches->relayEnabled()) {
                flushNetwork();
                ranSinceFlush = false;
            }
        } catch (const Orvane::Exception& e) {
            relayLogger().error(std::string(kRelayRun) + " Relay Service Exception  " + e.what());
        } catch (const Poco::Exception& e) {
            relayLogger().error(std::string(kRelayRun) + " Relay Service Exception  " +
                                e.message());
        } catch (const std::exception& e) {
            relayLogger().error(std::string(kRelayRun) + " Relay Service Exception  " + e.what());
        } catch (...) {
            relayLogger().error(std::string(kRelayRun) + " Relay Service Exception  ");
        }
    }
    relayLogger().trace(" CoreRelayService Thread Exiting ");
}

void CoreRelayService::runTunnel(boost::asio::ssl::context& context)
{
    // An io_service that has stopped or run out of work returns from run() at once until it is
    // reset.
    _io->reset();
    std::unique_ptr<RelayTunnel> tunnel =
        _maker(*_io, context, std::make_shared<ServiceTunnelEnvironment>());
    {
        // Publishes the client and its new generation together, so stopTunnel() cannot pair one
        // with the other's predecessor.
        std::lock_guard<std::mutex> lock(_tunnelMutex);
        _tunnel = std::move(tunnel);
        ++_generation;
    }
    // A stop asked for while the client was being built is kept.
    if (_stop || !_running) stopTunnel();
    // Blocks until the client has no pending work left or the io_service is stopped.
    _io->run();
    relayLogger().trace(" === Out of Relay Run ===");
    if (_tunnel) {
        // Closing leaves handlers to be delivered, so the io_service is reset and run once more
        // while the client still exists. Destroying the client first could leave those handlers
        // pointing at a dead object.
        _tunnel->close();
        _io->reset();
        _io->run();
        relayLogger().trace(" === Cleared All Pending Client Events ===");
        std::lock_guard<std::mutex> lock(_tunnelMutex);
        _tunnel.reset();
    }
}

void CoreRelayService::flushNetwork()
{
    if (_switches->networkEnabled()) {
        relayLogger().trace(" ***FLUSHING NETWORK***");
        _switches->switchNetwork(false);
        // shutdown() interrupts this wait, and networking is turned on again all the same. The
        // second wait gives it time to come up before the relay reconnects.
        _pause.wait(kRelayFlushMillis);
        _switches->switchNetwork(true);
        _pause.wait(kRelayFlushMillis);
    }
}

}  // namespace Core
}  // namespace Orvane

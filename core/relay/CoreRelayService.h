#pragma once
// CoreRelayService: runs the relay tunnel while the relay is wanted, one tunnel client after
// another; getRelayIP: the relay server's address.

#include "tunnel_client_local.h"

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/dispatch/Service.h"

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace Core {

/// The relay server's address: the last relay that verified itself (the configuration value
/// "LASTUSEDRELAYIP" of section "CORERELAY"), handed out once and then forgotten, never
/// "127.0.0.1"; otherwise the "ip" of the "relay" element that the relay address service
/// (the setting "RelayServiceURL", over HTTPS, through the HTTP proxy when one is set)
/// answers with status 200. A reply body above 64 KiB, or one the XML guard refuses, gives
/// no address. False, logged on "CoreRelayService", when there is none.
bool getRelayIP(std::string& address);
/// A relay at `address` verified itself: the next getRelayIP hands it out first (the
/// address is also stored as "LASTUSEDRELAYIP").
void rememberRelayIP(const std::string& address);
/// Makes the next getRelayIP read "LASTUSEDRELAYIP" again (a profile of its own).
void forgetRelayIP();

/// One tunnel client as the relay service drives it; the relay thread alone calls these.
class RelayTunnel {
public:
    virtual ~RelayTunnel();
    /// Ends the connection; pending operations complete as aborted.
    virtual void close() = 0;
    /// The service's way of ending the tunnel.
    virtual void stop() = 0;
};

/// What the relay service asks of the network settings. The defaults ask the platform
/// (Orvane::API::NetworkManager, Orvane::API::ProfileManager).
class RelaySwitches {
public:
    virtual ~RelaySwitches();
    /// The user's relay choice; switching it stores it and tells the service.
    virtual bool relayEnabled();
    virtual void switchRelay(bool on);
    /// Whether the web server serves HTTPS.
    virtual bool https();
    /// Whether the relay is off only because HTTPS turned it off (stored in the profile), so
    /// that it comes back on once HTTPS is off again.
    virtual bool offForHTTPS();
    virtual void offForHTTPS(bool off);
    /// The peer network switch; switching it raises the network events.
    virtual bool networkEnabled();
    virtual void switchNetwork(bool on);
    /// Sets the relay status text the owner's pages show.
    virtual void status(const std::string& text);
};

/// The service "corerelayservice". "ENABLE_RELAY" (or "NETWORK ONLINE" with the relay
/// switched on) makes the relay wanted, unless the web server serves HTTPS: the relay and
/// HTTPS exclude each other, so then the relay is switched off with the status "Relay
/// Disabled because SSL is enabled." (translated), and marked as off for HTTPS; "NETWORK
/// ONLINE" without HTTPS switches a relay so marked on again and starts it. "DISABLE_RELAY"
/// (or "NETWORK OFFLINE")
/// ends the current tunnel client; "DISABLE_RELAY" then turns peer networking off and on
/// again (2 s apart) when it is on. Only messages with full system rights are taken; they are
/// handled on the deferred dispatcher's thread.
///
/// The thread "CoreRelayService" builds a tunnel client while the relay is wanted and the
/// countdown that the last one left (seconds) has run out, runs it until it ends, counts the
/// countdown down in passes of one second, and after a tunnel client has run flushes the
/// peer network (off, 5 s, on, 5 s) before it builds the next one. The pauses are
/// InterruptibleWaits that shutdown ends at once; an interrupted flush still turns
/// networking back on. The wanted flag, the stop flag and the countdown are atomics, shared
/// with the dispatcher's thread; the tunnel client is reached from other threads only
/// through its io_service.
class CoreRelayService : public System::Service, public Poco::Runnable {
public:
    /// Builds a tunnel client on the relay thread's io_service; it starts connecting at once.
    typedef std::function<std::unique_ptr<RelayTunnel>(
        boost::asio::io_service&, boost::asio::ssl::context&, std::shared_ptr<TunnelEnvironment>)>
        TunnelMaker;

    /// The platform's switches and tunnel_client_local.
    CoreRelayService();
    CoreRelayService(std::shared_ptr<RelaySwitches> switches, TunnelMaker maker);
    ~CoreRelayService() override;

    bool init(const std::string& path) override;
    const std::string& name() const override;
    /// Registers, subscribes to "NETWORK ONLINE" and "NETWORK OFFLINE", starts the thread.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Stops the tunnel client and the thread, unregisters.
    bool shutdown() override;
    /// Handles the message when the deferred dispatcher delivers it, else posts it there.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    void run() override;

private:
    void processMessage(const Data::MessagePtr& message);
    /// "ENABLE_RELAY", and "NETWORK ONLINE" with the relay switched on.
    void startRelay();
    /// Ends the current tunnel client, if any, on its io_service.
    void stopTunnel();
    void runTunnel(boost::asio::ssl::context& context);
    void flushNetwork();

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    std::shared_ptr<RelaySwitches> _switches;
    TunnelMaker _maker;
    Poco::Thread _thread;
    bool _threadStarted;
    std::atomic<bool> _stop;
    std::atomic<bool> _running;
    Poco::Event _started;
    std::unique_ptr<boost::asio::io_service> _io;
    /// Guards _tunnel and _generation against the posting of stop from other threads.
    std::mutex _tunnelMutex;
    std::unique_ptr<RelayTunnel> _tunnel;
    /// Counts the tunnel clients built: a stop posted for one never reaches a later one.
    unsigned long _generation;
    /// The last tunnel client told to stop; used on the relay thread only.
    unsigned long _stoppedGeneration = 0;
    /// The relay thread's pauses: the one-second passes and the flush.
    Util::InterruptibleWait _pause;
    /// The pause of "DISABLE_RELAY" between networking off and on.
    Util::InterruptibleWait _togglePause;
};

}  // namespace Core
}  // namespace Orvane

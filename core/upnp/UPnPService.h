#pragma once
// UPnPService: asks the local network's internet gateway to forward the web server's port.

#include "orvane/dispatch/Service.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <miniupnpc/miniupnpc.h>

#include <atomic>
#include <functional>
#include <string>

namespace Orvane {
namespace Core {

/// The service "UPnPService": maps the web server's TCP port on the gateway (external and
/// internal port alike, this computer's LAN address, description "Orvane", no expiry) when a
/// profile logs in or the owner switches UPnP on ("ENABLE_UPNP"), and removes that mapping at
/// log-out, on "DISABLE_UPNP" and when the service stops; each outcome is reported to the
/// network settings (UPnPActive). Only messages with full system rights are taken.
///
/// The gateway is the one whose root description the setting "UPnPGatewayURL" names (an
/// unreadable one counts as none found), or, when that is empty, the one discovery finds.
/// The removal names the port that was mapped, also when the web server's port has changed
/// since; a mapping the gateway cannot report back is removed again, so that no port stays
/// forwarded while UPnP shows as inactive. Everything but onMessage runs on the service's own
/// thread, "UPnPService".
class UPnPService : public System::Service, public Poco::Runnable {
public:
    /// The web server's port, as the mapping asks for it.
    typedef std::function<int()> PortSource;

    UPnPService();
    /// Takes the web server's port from `port` instead of the profile manager.
    explicit UPnPService(PortSource port);
    ~UPnPService() override;

    bool init(const std::string& path) override;
    const std::string& name() const override;
    /// Registers, subscribes to log-in and log-out, starts the thread.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Unsubscribes, ends the thread (which removes a mapping in place), unregisters.
    bool shutdown() override;
    /// Queues the message for the service's thread.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    void run() override;

private:
    void processMessage(const Data::MessagePtr& message);
    void enableUPnP();
    void disableUPnP();
    /// Chooses the gateway into _urls, _igdData and _lanAddress; false when there is none.
    bool findGateway(const std::string& port);
    /// Removes the mapping of `port` from the chosen gateway (result not examined).
    void deleteMapping(const std::string& port);
    void releaseGateway();

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    PortSource _port;
    bool _mapped;
    std::string _mappedPort;
    Poco::Thread _thread;
    bool _threadStarted;
    std::atomic<bool> _stop;
    Poco::Event _started;
    Poco::NotificationQueue _queue;
    UPNPUrls _urls;
    IGDdatas _igdData;
    bool _haveUrls;
    char _lanAddress[16];
};

}  // namespace Core
}  // namespace Orvane

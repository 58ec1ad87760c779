/*
 * Opens and closes one TCP port forwarding on the internet gateway in response to queued messages.
 * onMessage just enqueues; the thread in run takes messages one at a time, processMessage checks
 * their rights and calls enableUPnP or disableUPnP, and a closing disableUPnP follows the loop.
 * The gateway data filled in by findGateway has to outlive the mapping, because the deletion
 * addresses the same control URL. While the thread runs, the mapping state is touched by it alone
 * and needs no lock; _stop, shared with the stopping thread, is atomic.
 */
#include "UPnPService.h"

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/Validation.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <miniupnpc/upnpcommands.h>

#include <cstring>
#include <exception>

namespace Orvane {
namespace Core {

namespace {

const char* const kUPnPProcessMessage = "Orvane::Core::UPnPService::processMessage";
const char* const kUPnPProtocol = "TCP";
const char* const kUPnPDescription = "Orvane";
// A lease of zero asks for a mapping without expiry, so it stays on the gateway until disableUPnP
// deletes it.
const char* const kUPnPLease = "0";
/// How long discovery waits for gateways to answer, ms.
const int kUPnPDiscoverMillis = 2000;
/// The search target logged for a gateway named by its description's address.
const char* const kUPnPGatewayDevice = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

Poco::Logger& upnpLogger() { return Poco::Logger::get("UPnPService"); }

/// The setting "UPnPGatewayURL", "" when it is missing or not a text.
std::string upnpGatewayURL()
{
    try {
        return Orvane::Settings()->getSetting("UPnPGatewayURL").getString();
    } catch (const std::exception&) {
        // Returning an empty text sends findGateway on to discovery instead of letting the
        // exception end enableUPnP.
        return std::string();
    }
}

bool hasSystemRights(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                     Data::AuthKey::AUTH_ROLE_OWNER,
                                     Data::AuthKey::AUTH_LOCATION_LOCAL);
}

}  // namespace

// The port is fetched through the lambda at each mapping attempt, not once at construction, so a
// later change of the port is picked up.
UPnPService::UPnPService() : UPnPService([] { return API::ProfileManager::getHTTPPort(); }) {}

UPnPService::UPnPService(PortSource port)
    : _dispatcher(nullptr),
      _name("UPnPService"),
      _port(std::move(port)),
      _mapped(false),
      _thread("UPnPService"),
      _threadStarted(false),
      _stop(false),
      _haveUrls(false)
{
    std::memset(&_urls, 0, sizeof _urls);
    std::memset(&_igdData, 0, sizeof _igdData);
    std::memset(_lanAddress, 0, sizeof _lanAddress);
}

UPnPService::~UPnPService()
{
    // The flag is set before the item is queued: in the reverse order the thread could take the
    // item, still see _stop false, and go back to waiting, leaving the join hanging.
    _stop = true;
    // An item, not a wake-up: one that comes before the thread waits would be lost.
    _queue.enqueueUrgentNotification(new Poco::Notification);
    if (_threadStarted) _thread.join();
    // Runs after the join, so the thread no longer uses the gateway data. There is still something
    // to free when a gateway was found but the mapping attempt failed.
    releaseGateway();
}

bool UPnPService::init(const std::string&) { return true; }

const std::string& UPnPService::name() const { return _name; }

bool UPnPService::startup(System::MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    dispatcher->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
        _name, "BOOT_PROFILE_LOGIN_EVENT"));
    dispatcher->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
        _name, "BOOT_PROFILE_LOGOUT_EVENT"));
    // Cleared before the thread starts; after an earlier shutdown it is still true, and run would
    // leave its loop at once.
    _stop = false;
    _thread.start(*this);
    _threadStarted = true;
    // Returns once run has signalled that the thread is alive. Messages that arrive earlier simply
    // wait in the queue.
    _started.wait();
    return true;
}

bool UPnPService::shutdown()
{
    upnpLogger().trace("Shutdown Boot UPnP Service");
    if (_dispatcher != nullptr)
        _dispatcher->postMessage(
            Util::MessageUtil::createNewEventNotifierUnSubscribeAllMessage(_name));
    _stop = true;
    // An item, not a wake-up: one that comes before the thread waits would be lost.
    _queue.enqueueUrgentNotification(new Poco::Notification);
    if (_threadStarted) {
        _thread.join();
        // Keeps the destructor from joining the same thread a second time.
        _threadStarted = false;
    }
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    upnpLogger().trace("UPnPService:Shutdown complete");
    return true;
}

void UPnPService::onMessage(const void*, Data::MessagePtr& message)
{
    _queue.enqueueNotification(new System::MessageWorkNotification(message));
}

void UPnPService::run()
{
    _started.set();
    while (!_stop) {
        // The AutoPtr takes over the reference handed out by the queue and releases it at the end
        // of each pass.
        Poco::AutoPtr<Poco::Notification> next(_queue.waitDequeueNotification());
        if (_stop) break;
        // The plain Notification used for stopping fails this cast and is ignored, which also
        // covers one left in the queue from before a restart.
        auto* work = dynamic_cast<System::MessageWorkNotification*>(next.get());
        if (work != nullptr) processMessage(work->message());
    }
    // Runs on this thread before the join returns, so a mapping in place is deleted before
    // shutdown goes on to unregister.
    disableUPnP();
    upnpLogger().trace(" UPnPService Thread Exiting ");
}

void UPnPService::processMessage(const Data::MessagePtr& message)
{
    upnpLogger().trace("**** Begin UPnP Action... ***");
    const std::string& operation = message->getOperation();
    // An exception escaping from here would end the loop in run and skip its closing disableUPnP,
    // so failures are logged and the next message is taken.
    try {
        if (operation == "BOOT_EVENT_NOTIFICATION") {
            if (!hasSystemRights(message)) {
                upnpLogger().error("UPnP: Failed Authentication for Event Notification");
                return;
            }
            const std::string event = (*message)["EVENT"]["EVENT_NAME"].getString();
            if (event == "BOOT_PROFILE_LOGIN_EVENT")
                enableUPnP();
            else if (event == "BOOT_PROFILE_LOGOUT_EVENT")
                disableUPnP();
        } else if (operation == "ENABLE_UPNP") {
            if (!hasSystemRights(message)) {
                upnpLogger().error("UPnP: Failed Authentication for EnablePNP");
                return;
            }
            enableUPnP();
        } else if (operation == "DISABLE_UPNP") {
            if (!hasSystemRights(message)) {
                upnpLogger().error("UPnP: Failed Authentication for MO_DISABLE_UPNP");
                return;
            }
            disableUPnP();
        } else {
            upnpLogger().error("Unknown Message Received by UPnPService" + operation);
        }
    } catch (const Poco::Exception& e) {
        upnpLogger().error(std::string(kUPnPProcessMessage) +
                           " Caught UnHandled Poco::Exception : " + e.name() + ": " + e.what() +
                           " : " + e.message());
    } catch (const std::exception& e) {
        upnpLogger().error(std::string(kUPnPProcessMessage) +
                           " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        upnpLogger().error(std::string(kUPnPProcessMessage) +
                           " Caught UnHandled Unknown Exception ");
    }
    upnpLogger().trace("**** End UPnP Action... ***");
}

bool UPnPService::findGateway(const std::string& port)
{
    // An earlier attempt may have found a gateway and then failed to map; its URL strings are
    // freed before _urls is overwritten.
    releaseGateway();
    const std::string url = upnpGatewayURL();
    if (!url.empty()) {
        // Zero means failure here, unlike the mapping calls in enableUPnP, where zero means
        // success.
        if (UPNP_GetIGDFromUrl(url.c_str(), &_urls, &_igdData, _lanAddress, sizeof _lanAddress) ==
            0) {
            upnpLogger().information("UPnP Discover Failed. No UPnP enabled devices found " + port);
            API::NetworkManager::UPnPActive(false);
            return false;
        }
        _haveUrls = true;
        upnpLogger().information("UPnP Device Found at : " + url + " " + kUPnPGatewayDevice);
        return true;
    }

    int error = 0;
    // Blocks the service's thread while gateways answer; messages queue up meanwhile. The null and
    // zero arguments select the default interface, socket path and source port, and IPv4; 2 is the
    // multicast TTL.
    UPNPDev* devices = upnpDiscover(kUPnPDiscoverMillis, nullptr, nullptr, 0, 0, 2, &error);
    if (devices == nullptr) {
        upnpLogger().information("UPnP Discover Failed. No UPnP enabled devices found " + port);
        API::NetworkManager::UPnPActive(false);
        return false;
    }
    for (const UPNPDev* device = devices; device != nullptr; device = device->pNext)
        upnpLogger().information(std::string("UPnP Device Found at : ") + device->descURL + " " +
                                 device->st);
    const int choice =
        UPNP_GetValidIGD(devices, &_urls, &_igdData, _lanAddress, sizeof _lanAddress);
    // The list is not needed once the gateway is chosen; the URL set is, until the removal.
    freeUPNPDevlist(devices);
    if (choice == 0) return false;
    // From here on _urls owns allocated strings, and this flag makes releaseGateway free them
    // exactly once.
    _haveUrls = true;
    return true;
}

void UPnPService::enableUPnP()
{
    // A repeated log-in changes nothing: if 8080 is mapped and the port has since become 9090, the
    // 8080 mapping stays until disableUPnP removes it.
    if (_mapped) return;
    if (!API::NetworkManager::UPnPEnable()) return;
    const std::string port = std::to_string(_port());
    if (!findGateway(port)) return;

    // With port 8080, TCP 8080 on the gateway leads to 8080 at _lanAddress. The null remote host
    // admits any sender.
    const int added = UPNP_AddPortMapping(_urls.controlURL, _igdData.first.servicetype,
                                          port.c_str(), port.c_str(), _lanAddress, kUPnPDescription,
                                          kUPnPProtocol, nullptr, kUPnPLease);
    if (added != 0) {
        upnpLogger().information("UPnP Failed AddPortMapping " + port + " for address" +
                                 _lanAddress + " Error Code: " + std::to_string(added));
        API::NetworkManager::UPnPActive(false);
        return;
    }

    // Output buffers required by the query; the decision below rests on its return code. Six
    // characters hold the longest port, 65535, and its terminator.
    char client[40] = {0};
    char internalPort[6] = {0};
    char description[80] = {0};
    char enabled[4] = {0};
    char lease[16] = {0};
    const int checked = UPNP_GetSpecificPortMappingEntry(
        _urls.controlURL, _igdData.first.servicetype, port.c_str(), kUPnPProtocol, nullptr, client,
        internalPort, description, enabled, lease);
    if (checked != 0) {
        upnpLogger().information("UPnP Failed GetSpecificPortMappingEntry() with code" +
                                 std::to_string(checked));
        // The gateway may hold the mapping all the same: nothing stays forwarded while UPnP
        // is reported inactive.
        deleteMapping(port);
        API::NetworkManager::UPnPActive(false);
        return;
    }

    upnpLogger().information("UPnP Port mapping successful on port " + port);
    _mapped = true;
    // Kept for disableUPnP, which must name this port even if _port() returns another by then.
    _mappedPort = port;
    API::NetworkManager::UPnPActive(true);
}

void UPnPService::disableUPnP()
{
    // Makes repeated calls harmless, such as a log-out followed by the closing call in run.
    if (!_mapped) return;
    // The port that was mapped: the web server's port may have changed since.
    deleteMapping(_mappedPort);
    upnpLogger().information("Port mapping removal successful on port " + _mappedPort);
    _mapped = false;
    _mappedPort.clear();
    // Comes after deleteMapping, which still reads the control URL from _urls.
    releaseGateway();
    API::NetworkManager::UPnPActive(false);
}

void UPnPService::deleteMapping(const std::string& port)
{
    UPNP_DeletePortMapping(_urls.controlURL, _igdData.first.servicetype, port.c_str(),
                           kUPnPProtocol, nullptr);
}

void UPnPService::releaseGateway()
{
    if (!_haveUrls) return;
    FreeUPNPUrls(&_urls);
    // Leaves no pointers to the freed strings behind.
    std::memset(&_urls, 0, sizeof _urls);
    _haveUrls = false;
}

}  // namespace Core
}  // namespace Orvane

/*
 * Serves the owner's request for machine figures as XML and keeps the work off the main
 * dispatcher's thread. onMessage() sees a request twice when the main dispatcher delivers it: the
 * first time it only posts it to the deferred dispatcher, the second time handle() checks the
 * caller, then the operation, and then fills a fresh MachineData. Both the figures and the
 * refusals leave through reply(), which needs the dispatcher that startup() stored.
 */
#include "CoreMachineInfoService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/DeferredDispatcher.h"
#include "orvane/dispatch/Dispatcher.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>

namespace Orvane {
namespace Core {

namespace {

const char* const kMachineInfoOnMessage = "Orvane::Core::CoreMachineInfoService::onMessage";

Poco::Logger& machineInfoLogger() { return Poco::Logger::get("CoreMachineInfoService"); }

}  // namespace

CoreMachineInfoService::CoreMachineInfoService()
    : CoreMachineInfoService(std::unique_ptr<CoreMachineInfo>(new CoreMachineInfo))
{
}

CoreMachineInfoService::CoreMachineInfoService(std::unique_ptr<CoreMachineInfo> machine)
    : _dispatcher(nullptr), _name("machineinfo"), _machine(std::move(machine))
{
}

CoreMachineInfoService::~CoreMachineInfoService() = default;

bool CoreMachineInfoService::init(const std::string&) { return true; }

const std::string& CoreMachineInfoService::name() const { return _name; }

bool CoreMachineInfoService::startup(System::MessageDispatcher* dispatcher)
{
    // Stored before registering, since a request can arrive as soon as that is done and reply()
    // drops its answer while _dispatcher is null.
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    return true;
}

bool CoreMachineInfoService::shutdown()
{
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    return true;
}

void CoreMachineInfoService::onMessage(const void* sender, Data::MessagePtr& message)
{
    // The delivering dispatcher decides the branch: a message posted again arrives from the
    // deferred one, whose id differs, and so falls through to handle() instead of going round once
    // more.
    if (senderDispatcher(sender)->dispatcherId() == Defs::DISPATCHER_MAIN) {
        Orvane::DeferredDispatcher()->postMessage(message);
        return;
    }
    // Nothing may escape into the dispatcher's thread. Each handler logs and then refuses, so a
    // waiting caller gets result 0 for its operation rather than no answer.
    try {
        handle(message);
    } catch (const Poco::Exception& e) {
        machineInfoLogger().error(std::string(kMachineInfoOnMessage) +
                                  " Caught UnHandled Poco::Exception : " + e.what() + ": " +
                                  e.className() + " : " + e.message());
        refuse(message, message->getOperation(), "");
    } catch (const std::exception& e) {
        machineInfoLogger().error(std::string(kMachineInfoOnMessage) +
                                  " Caught UnHandled std::exception : " + e.what());
        refuse(message, message->getOperation(), "");
    } catch (...) {
        machineInfoLogger().error(std::string(kMachineInfoOnMessage) +
                                  " Caught UnHandled Unknown Exception ");
        refuse(message, message->getOperation(), "");
    }
}

void CoreMachineInfoService::handle(const Data::MessagePtr& message)
{
    // The caller is checked before the operation is looked at, so a caller below the owner gets
    // the same refusal for a known and an unknown operation.
    if (!Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI,
                                   Data::AuthKey::AUTH_ROLE_OWNER,
                                   Data::AuthKey::AUTH_LOCATION_REMOTE)) {
        machineInfoLogger().error("MachineInfoService: Failed Authentication for onMessage");
        refuse(message, "AuthenticationFailed", Orvane::PoManager()->getTranslation("Bad Role"));
        return;
    }
    if (message->getOperation() != "getinfo") {
        refuse(message, message->getOperation(), "");
        return;
    }
    MachineData data;
    _machine->getMachineInfo(data);
    reply(message, data.toXML());
}

void CoreMachineInfoService::reply(const Data::MessagePtr& request, const std::string& xml)
{
    // The answer is a message to the sync proxy, and the token copied from the request ties it to
    // the waiting caller. The HTTP status is 200 even for a refusal; failure shows only in the XML
    // result.
    Data::MessagePtr answer = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    answer->setRawData(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
    answer->setFromService(_name);
    Util::MessageUtil::addSyncProxy(answer, Util::MessageUtil::getSyncProxyToken(request));
    Util::MessageUtil::addHTTPResponse(answer, 200, "text/xml; charset=utf-8");
    answer->setAuthKey(Util::MessageUtil::internalKey());
    if (_dispatcher != nullptr) _dispatcher->postMessage(answer);
}

void CoreMachineInfoService::refuse(const Data::MessagePtr& request, const std::string& type,
                                    const std::string& message)
{
    // Only a caller that waits is answered: the sync proxy would note any other reply as
    // an error.
    if (Util::MessageUtil::getSyncProxyToken(request).empty()) return;
    reply(request, Util::HTTP::getXMLResult(type, false, message));
}

}  // namespace Core
}  // namespace Orvane

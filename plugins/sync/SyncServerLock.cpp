// "lock", "refreshlock" and "unlock": the web operations on the server's one lock.

#include "SyncServerPlugin.h"

#include "orvane/util/EncodeString.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

namespace Orvane {
namespace SyncServer {

namespace {

const char* const kLockBusy =
    "<lockstatus><lock><success>false</success><reason>busy</reason></lock></lockstatus>";
const char* const kLockUnknown =
    "<lockstatus><lock><success>false</success><reason>unknown</reason></lock></lockstatus>";
const char* const kRefreshOK =
    "<lockstatus><lock><success>true</success><reason></reason></lock></lockstatus>";
const char* const kUnlockOK =
    "<unlockstatus><unlock><success>true</success></unlock></unlockstatus>";
const char* const kUnlockFailed =
    "<unlockstatus><unlock><success>false</success></unlock></unlockstatus>";

}  // namespace

void SyncServerPlugin::onLock(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    Poco::Logger& log = Poco::Logger::get("Sync");
    std::string reply = kLockUnknown;
    try {
        const std::string name = requestForm(message).get("name");
        // An empty name takes nothing (the stage folder itself is answered); a name that
        // cannot name a folder of the stage folder is refused.
        if (!name.empty() && !isClientName(name)) throw Poco::InvalidArgumentException(name);
        const std::string session = loginSession(message);
        if (_lock.isLocked(std::string()) && !_lock.isLocked(name, session)) {
            log.trace("FSS: Lock failed, because busy");
            sendSyncResponse(message, kLockBusy);
            return;
        }
        const std::string uploadPath = Poco::Path(clientStageFolder(name)).absolute().toString();
        reply = std::string("<lockstatus><lock>") + "<success>true</success>" +
                "<reason></reason>" + "<syncversion>" + "2" + "</syncversion>" + "<uploadpath>" +
                Util::EncodeString(uploadPath) + "</uploadpath>" + "</lock></lockstatus>";
        _lock.lock(name, session);
    } catch (...) {
        log.trace("FSS: Lock failed, because unknown exception");
        reply = kLockUnknown;
    }
    sendSyncResponse(message, reply);
}

void SyncServerPlugin::onRefreshLock(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    std::string reply = kLockUnknown;
    try {
        const std::string name = requestForm(message).get("name");
        if (!name.empty() && !isClientName(name)) throw Poco::InvalidArgumentException(name);
        // A client renews only the lock it holds. The empty name holds none: while anybody
        // holds the lock it is busy, and it never renews another client's lock (renewing
        // whoever holds it is the server's own, on an upload or a download).
        const bool busy = _lock.isLocked(std::string()) &&
                          (name.empty() || !_lock.refresh(name, loginSession(message)));
        reply = busy ? kLockBusy : kRefreshOK;
    } catch (...) {
        reply = kLockUnknown;
    }
    sendSyncResponse(message, reply);
}

void SyncServerPlugin::onUnLock(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    std::string reply = kUnlockFailed;
    try {
        const Poco::Net::HTMLForm form = requestForm(message);
        const std::string name = form.get("name");
        const std::string friendly = form.get("friendly");
        if (!name.empty() && !isClientName(name)) throw Poco::InvalidArgumentException(name);
        if (_lock.unlock(name, loginSession(message)))
            reply = kUnlockOK;
        else
            Poco::Logger::get("Sync").trace("FSS: Failed to Unlock: " + friendly);
    } catch (...) {
        reply = kUnlockFailed;
    }
    sendSyncResponse(message, reply);
}

}  // namespace SyncServer
}  // namespace Orvane

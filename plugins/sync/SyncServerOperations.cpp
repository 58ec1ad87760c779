// The delta, checksum and download operations, and the owner's status, client control,
// activity and guest-user operations.

#include "SyncServerDelta.h"
#include "SyncServerPlugin.h"
#include "SyncServerStatus.h"

#include "clients/sync/FSAppRunner.h"
#include "clients/sync/FSSyncDB.h"

#include "orvane/usermanager/APIGuestUserManager.h"

#include <Poco/Net/HTMLForm.h>

namespace Orvane {
namespace SyncServer {

namespace {

/// The request's query parameters; none when the query cannot be read, so that every field
/// is then missing and the operation gives its default answer.
Poco::Net::HTMLForm operationsForm(const Data::MessagePtr& message)
{
    try {
        return SyncServerPlugin::requestForm(message);
    } catch (...) {
        return Poco::Net::HTMLForm();
    }
}

}  // namespace

void SyncServerPlugin::onGetSyncDelta(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    // "endtransaction" answers before its commit has saved the store: a delta read meanwhile
    // would lack a transaction already answered as committed, and its client, finding its own
    // changes missing, would upload them all again into a transaction bound to fail. Nor may
    // this thread wait for the commit (every plug-in on it would wait too): while it runs the
    // server is busy, and the client asks again.
    const bool committing = !ready();
    post(answerSyncDelta(
        message, operationsForm(message), *_db,
        [this, committing, &message](const std::string& name) {
        return committing || (_lock.isLocked("") && !_lock.isLocked(name, loginSession(message)));
        },
        cacheFolder()));
}

void SyncServerPlugin::onGetChecksum(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    sendSyncResponse(message,
                     answerChecksum(operationsForm(message), stageFolder(), cacheFolder()));
}

void SyncServerPlugin::onDownloadFile(const void*, Data::MessagePtr& message)
{
    // A guest's download handed over by the platform: back to it with the access granted,
    // else refused at once.
    try {
        const std::string path = requestForm(message).get("filepath");
        const int guest =
            API::GuestUserManager::getGuestUserID(message->getAuthKey().authContext());
        if (mayDownload(path, cacheFolder(), guest >= 0 && _db->doesGuestExist(guest))) {
            (*message)["GUESTACCESS"]["ALLOW"] = 1;
            message->setToService("UserManager");
            post(message);
            return;
        }
    } catch (...) {
        // Refused below.
    }
    sendStatusResponse(message, 403);
}

void SyncServerPlugin::onGetSyncStatus(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    const bool running = _runner && _runner->isRunning();
    sendSyncResponse(message, syncStatusXml(_runner ? _runner->getSyncPath() : std::string(),
                                            _db->getSyncStoreSize(), syncStoreSizeMax(), running));
}

void SyncServerPlugin::onEnableSyncClient(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    SyncClientControl client;
    client.isRunning = [this] { return _runner && _runner->isRunning(); };
    // Both off this thread: a stop waits for the client's worker, which may wait for this
    // thread's answer to a request of its own.
    client.start = [this] {
        if (_runner) _clientControl.post([this] { _runner->start(); });
    };
    client.stop = [this] {
        if (_runner) _clientControl.post([this] { _runner->stop(); });
    };
    sendSyncResponse(message, answerEnableSyncClient(operationsForm(message), client));
}

void SyncServerPlugin::onGetRecentActivity(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    std::string activity;
    if (_runner && _runner->getDatabase())
        activity = _runner->getDatabase()->activityCollectionGetXML(-1, 0, 10);
    sendSyncResponse(message, recentActivityXml(activity));
}

void SyncServerPlugin::onAddGuestUser(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    sendSyncResponse(message, answerAddGuest(operationsForm(message), *_db, platformGuests()));
}

void SyncServerPlugin::onAddManyGuestUser(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    sendSyncResponse(message, answerAddManyGuests(operationsForm(message), *_db, platformGuests()));
}

void SyncServerPlugin::onRemoveGuestUser(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    sendSyncResponse(message, answerRemoveGuest(operationsForm(message), *_db));
}

void SyncServerPlugin::onGetGuestUserList(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    sendSyncResponse(message, guestListXml(*_db, platformGuests()));
}

void SyncServerPlugin::onGetRemainingGuestUserList(const void*, Data::MessagePtr& message)
{
    if (!ownerGate(message)) return;
    sendSyncResponse(message, remainingGuestListXml(*_db, platformGuests()));
}

}  // namespace SyncServer
}  // namespace Orvane

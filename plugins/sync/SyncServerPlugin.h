#pragma once
// SyncServerPlugin: the sync plug-in's one service, "sync".

#include "ClientControl.h"
#include "SyncLock.h"
#include "SyncServerDB.h"

#include "orvane/dispatch/OpProcessor.h"
#include "orvane/dispatch/Service.h"
#include "orvane/message/AuthKey.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {
class FSAppRunner;
}
namespace SyncServer {

class SyncEndTransactionActivity;

/// Makes this computer a sync server (lock, transactions, uploads into a stage folder, the
/// delta and the commit into the cache folder) and runs the embedded sync client against it.
/// Every message is handled on the deferred dispatcher's thread, one at a time, so the lock,
/// the uploaded-files list and the commit activity need no mutex. A request that carries a
/// sync-proxy token always gets one answer: from its handler or, when the handler ends
/// without one, from the frame (the result envelope of its operation with result 0).
class SyncServerPlugin : public System::Service {
public:
    typedef void (SyncServerPlugin::*Handler)(const void*, Data::MessagePtr&);
    /// One line of the operation table.
    struct Operation {
        const char* name;
        Handler handler;
    };
    /// The operation table, in the order it is filled.
    static const std::vector<Operation>& operations();

    /// One confirmed upload of the current transaction.
    struct UploadedFile {
        std::string path;
        Poco::Int64 size;
    };

    /// The lock's time-out in seconds.
    static const int kLockTimeoutSeconds = 120;

    SyncServerPlugin();
    ~SyncServerPlugin() override;

    /// Keeps the plug-in folder (ending with "/"); always true.
    bool init(const std::string& folder) override;
    const std::string& name() const override { return _name; }
    /// Takes the one-sync-client lock, makes the folders, opens the database, registers,
    /// starts the timers and the embedded client's runner; false (after its log line) when a
    /// step fails.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Stops the embedded client while still registered (its requests are answered here),
    /// unregisters, and undoes the rest of start-up in reverse.
    bool shutdown() override;
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthSource level) const;
    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthRole level) const;

    /// The sync protocol's gate: a web request from the logged-in owner, or from a guest
    /// admitted to sync. False after logging and answering the refusal.
    bool syncGate(const Data::MessagePtr& message);
    /// The owner's gate (no guest path): source 70, role 100, a profile logged in. False after
    /// logging and answering the refusal.
    bool ownerGate(const Data::MessagePtr& message);
    /// The gate of the system's own messages (source and role 100); false after the trace
    /// line `refusal`, without a reply.
    bool internalGate(const Data::MessagePtr& message, const char* refusal);

    /// The XML reply (200, "text/xml; charset=utf-8") to the request.
    void sendSyncResponse(const Data::MessagePtr& request, const std::string& text);
    /// The binary reply (200, "application/octet-stream", "Content-Length") to the request.
    void sendRawResponse(const Data::MessagePtr& request, const std::string& body);
    /// An empty answer with that status (a refusal without a body).
    void sendStatusResponse(const Data::MessagePtr& request, int status);
    /// Posts a message; a reply to the request being handled, or the request itself handed
    /// on to another service, counts as its answer.
    void post(const Data::MessagePtr& message);

    /// The request's query parameters (URL-decoded); `get` of an absent one throws
    /// Poco::NotFoundException.
    static Poco::Net::HTMLForm requestForm(const Data::MessagePtr& message);
    /// The login session the request came through ("LOGIN_SESSION"; empty when none): the
    /// lock is bound to it.
    static std::string loginSession(const Data::MessagePtr& message);
    /// Whether a client's name may name its stage folder: not empty, no "/" or "\", no
    /// control character, not "." or "..".
    static bool isClientName(const std::string& name);
    /// A record path ("\" or "/" between components) in the file system's form.
    static std::string nativePath(const std::string& recordPath);

    /// The server data folder (application data + "/OrvaneSyncData/server"); set by startup.
    const std::string& serverDataFolder() const { return _serverData; }
    std::string stageFolder() const { return _serverData + "/stage"; }
    std::string cacheFolder() const { return _serverData + "/cache"; }
    /// The stage folder of the client of that name (the stage folder itself when empty).
    std::string clientStageFolder(const std::string& name) const;
    /// The client data folder (application data + "/OrvaneSyncData/client").
    const std::string& clientDataFolder() const { return _clientData; }
    /// The application-data folder: $XDG_DATA_HOME, else ~/.local/share; "" when neither is
    /// known.
    static std::string applicationDataFolder();

    /// The server database (always present; opened by startup).
    SyncServerDB& database() { return *_db; }
    SyncLock& lock() { return _lock; }
    const std::vector<UploadedFile>& uploadedFiles() const { return _uploads; }
    /// The embedded client; null before startup and after shutdown.
    Sync::FSAppRunner* runner() { return _runner.get(); }
    /// Returns once the embedded client's starts, stops and configurations asked for so far
    /// are done (they run off the handlers' thread).
    void awaitClientControl() { _clientControl.drain(); }
    /// False while a commit runs.
    bool ready() const;
    /// Called on a commit's thread once the commit has saved the store, while it still runs
    /// (ready() is false); a test holds a commit there. Set before the "endtransaction".
    void setCommittedHook(std::function<void()> hook) { _committedHook = std::move(hook); }

private:
    // The frame.
    void handle(Data::MessagePtr& message);
    /// Answers a request its handler left unanswered.
    void answerUnanswered(const Data::MessagePtr& message);
    /// Stops, awaits and drops the commit activity.
    void dropCommit();

    // The frame's own operations.
    void onTimer(const void*, Data::MessagePtr& message);
    void onEventNotification(const void*, Data::MessagePtr& message);
    void onProfileInfo(const void*, Data::MessagePtr& message);

    // The lock.
    void onLock(const void*, Data::MessagePtr& message);
    void onRefreshLock(const void*, Data::MessagePtr& message);
    void onUnLock(const void*, Data::MessagePtr& message);

    // Transactions and uploads.
    void onBeginTransaction(const void*, Data::MessagePtr& message);
    void onEndTransaction(const void*, Data::MessagePtr& message);
    void onStartUpload(const void*, Data::MessagePtr& message);
    void onFinishUpload(const void*, Data::MessagePtr& message);
    void onSkipUpload(const void*, Data::MessagePtr& message);

    // Delta, checksum and download.
    void onGetSyncDelta(const void*, Data::MessagePtr& message);
    void onGetChecksum(const void*, Data::MessagePtr& message);
    void onDownloadFile(const void*, Data::MessagePtr& message);

    // Status, client control, activity and guest users.
    void onGetSyncStatus(const void*, Data::MessagePtr& message);
    void onEnableSyncClient(const void*, Data::MessagePtr& message);
    void onGetRecentActivity(const void*, Data::MessagePtr& message);
    void onAddGuestUser(const void*, Data::MessagePtr& message);
    void onAddManyGuestUser(const void*, Data::MessagePtr& message);
    void onRemoveGuestUser(const void*, Data::MessagePtr& message);
    void onGetGuestUserList(const void*, Data::MessagePtr& message);
    void onGetRemainingGuestUserList(const void*, Data::MessagePtr& message);

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    std::string _folder;
    std::unique_ptr<SyncServerDB> _db;
    SyncLock _lock;
    std::string _serverData;
    std::vector<UploadedFile> _uploads;
    std::unique_ptr<Sync::FSAppRunner> _runner;
    /// Starts, stops and configures _runner off the handlers' thread; goes before it.
    ClientControl _clientControl;
    std::string _clientData;
    std::unique_ptr<SyncEndTransactionActivity> _commit;
    std::function<void()> _committedHook;
    System::OpProcessor<SyncServerPlugin> _operations;
    /// Whether this instance holds the one-sync-client lock.
    bool _holdsClientLock;

    // The message being handled and whether it has been answered (the handling thread's).
    const Data::Message* _current;
    bool _answered;
};

}  // namespace SyncServer
}  // namespace Orvane

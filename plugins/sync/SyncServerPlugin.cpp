/*
 * Runs the sync service: it starts and stops the server's database, folders and embedded client,
 * and routes incoming messages to their handlers. onMessage moves messages off the main
 * dispatcher, handle looks the operation up in the table, and the handler passes its checks, does
 * its work and replies through post. post notes that an answer went out, so handle can send a
 * failure result when a web request was left without one. Handlers start and configure the
 * embedded client through the _clientControl queue, whose tasks use _runner; that queue must
 * therefore stop before _runner is released.
 */
#include "SyncServerPlugin.h"

#include "SyncEndTransactionActivity.h"

#include "clients/sync/FSAppRunner.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/Dispatcher.h"
#include "orvane/dispatch/DispatcherID.h"
#include "orvane/platform/Folders.h"
#include "orvane/platform/InstanceLock.h"
#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PluginNotices.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/usermanager/APIProfileManager.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace Orvane {
namespace SyncServer {

using Util::HTTP;
using Util::MessageUtil;

namespace {

const char* const kSyncOnMessage = "Orvane::SyncServer::SyncServerPlugin::onMessage";
const char* const kPeriodicTimer = "SYNCSERVER_PERIODIC_TIMER";
const char* const kStartTimer = "SYNCSERVERSTART";
const char* const kDownloadStarted = "FILE_DOWNLOAD_STARTED";

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

/// The one-sync-client-per-computer lock, held from a successful start-up to shutdown.
std::mutex g_clientLockMutex;
// Null until an instance of the plug-in in this process takes the lock; read and changed under
// g_clientLockMutex.
std::unique_ptr<Platform::InstanceLock> g_clientLock;

/// The operations nobody waits an answer for: the web server's and the system's notices.
bool isSyncNotice(const std::string& operation) { return Util::isPluginNotice("sync", operation); }

// Judges success by what is on disk afterwards rather than by the creation call, so an existing
// folder counts as success and a plain file of that name as failure.
bool makeSyncFolder(const std::string& path)
{
    try {
        Poco::File(path).createDirectories();
    } catch (const Poco::Exception&) {
        // Answered below by the folder's absence.
    }
    try {
        return Poco::File(path).exists() && Poco::File(path).isDirectory();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

// The table is a function-local static, built once on first use. A new operation needs a row here,
// because the constructor registers the handlers from it and takesOperation answers from that
// registration.
const std::vector<SyncServerPlugin::Operation>& SyncServerPlugin::operations()
{
    static const std::vector<Operation> table = {
        {"lock", &SyncServerPlugin::onLock},
        {"refreshlock", &SyncServerPlugin::onRefreshLock},
        {"unlock", &SyncServerPlugin::onUnLock},
        {"skipupload", &SyncServerPlugin::onSkipUpload},
        {"begintransaction", &SyncServerPlugin::onBeginTransaction},
        {"endtransaction", &SyncServerPlugin::onEndTransaction},
        {"getsyncdelta", &SyncServerPlugin::onGetSyncDelta},
        {"getchecksum", &SyncServerPlugin::onGetChecksum},
        {"START_UPLOAD", &SyncServerPlugin::onStartUpload},
        {"FINISH_UPLOAD", &SyncServerPlugin::onFinishUpload},
        {"TIMER", &SyncServerPlugin::onTimer},
        {"BOOT_EVENT_NOTIFICATION", &SyncServerPlugin::onEventNotification},
        {"profileinfo", &SyncServerPlugin::onProfileInfo},
        {"getsyncstatus", &SyncServerPlugin::onGetSyncStatus},
        {"enablesyncclient", &SyncServerPlugin::onEnableSyncClient},
        {"getrecentactivity", &SyncServerPlugin::onGetRecentActivity},
        {"addguestuser", &SyncServerPlugin::onAddGuestUser},
        {"addmanyguestuser", &SyncServerPlugin::onAddManyGuestUser},
        {"removeguestuser", &SyncServerPlugin::onRemoveGuestUser},
        {"getguestuserlist", &SyncServerPlugin::onGetGuestUserList},
        {"getremainingguestlist", &SyncServerPlugin::onGetRemainingGuestUserList},
        {"downloadfile", &SyncServerPlugin::onDownloadFile},
    };
    return table;
}

SyncServerPlugin::SyncServerPlugin()
    : _dispatcher(nullptr),
      _name("sync"),
      _db(new SyncServerDB()),
      _lock(kLockTimeoutSeconds),
      _holdsClientLock(false),
      _current(nullptr),
      _answered(false)
{
    for (const Operation& operation : operations())
        _operations.addHandler(operation.name, System::OpProcessor<SyncServerPlugin>::Handler(
                                                   this, operation.handler));
}

SyncServerPlugin::~SyncServerPlugin()
{
    // The running commit and the queued client tasks end first: tasks queued by onTimer and
    // onProfileInfo use _runner without a null test, so the queue must be stopped before the
    // reset.
    dropCommit();
    _clientControl.stop();
    _runner.reset();
    _db->closeDB();
}

bool SyncServerPlugin::init(const std::string& folder)
{
    _folder = folder;
    // Later code appends file names directly, so "/opt/sync" becomes "/opt/sync/". An empty folder
    // stays empty, which gives a relative name rather than one at the root.
    if (!_folder.empty() && _folder.back() != '/') _folder += '/';
    return true;
}

std::string SyncServerPlugin::applicationDataFolder()
{
    const std::string xdg = Poco::Environment::get("XDG_DATA_HOME", "");
    // A relative value is passed over in favour of the home folder: "/srv/data" is returned as it
    // is, "data" is not.
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    const std::string home = Platform::Folders::homeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

// The order matters: client lock, folders, database, registration, then the embedded client. A
// false return undoes nothing; what was set up before it, the client lock included, stays until
// shutdown.
bool SyncServerPlugin::startup(System::MessageDispatcher* dispatcher)
{
    Poco::Logger& log = syncLog();
    _dispatcher = dispatcher;

    // One sync client per computer: a second instance (another process) does not start.
    {
        std::lock_guard<std::mutex> guard(g_clientLockMutex);
        // Another instance of this process holds it as another process would.
        bool taken = false;
        if (!g_clientLock) {
            try {
                std::unique_ptr<Platform::InstanceLock> lock(
                    new Platform::InstanceLock("OrvaneSyncClient"));
                taken = lock->tryLock();
                // Ownership moves to the global only on success; otherwise the local pointer
                // destroys the lock object when the try block ends.
                if (taken) g_clientLock = std::move(lock);
            } catch (const std::exception&) {
                taken = false;
            }
        }
        if (!taken) {
            log.error("SS: Another Sync Client already running in the system");
            return false;
        }
        // Marks this instance as the holder, so that shutting down an instance refused above does
        // not release a lock belonging to another.
        _holdsClientLock = true;
    }

    if (!makeSyncFolder(API::ProfileManager::getProfileRootDir() + "/plugindata/syncserver")) {
        log.error("Failed creating syncserver data directory!");
        return false;
    }
    const std::string appData = applicationDataFolder();
    // Without this test an empty folder would make the data path /OrvaneSyncData, at the root of
    // the file system.
    if (appData.empty()) {
        log.error("Failed creating syncserver file directory!");
        return false;
    }
    _serverData = appData + "/OrvaneSyncData/server";
    if (!makeSyncFolder(_serverData)) {
        log.error("Failed creating syncserver file directory!");
        return false;
    }
    if (!makeSyncFolder(stageFolder())) {
        log.error("Failed creating syncserver stage directory!");
        return false;
    }
    if (!makeSyncFolder(cacheFolder())) {
        log.error("Failed creating syncserver cache directory!");
        return false;
    }
    try {
        _db->openDB(_serverData + "/syncserver.db", "");
    } catch (const std::exception& e) {
        // A file that is no database: the operations answer their failure values.
        log.error(e.what());
    }

    // From here requests can arrive, so the folders and the database come before it. The embedded
    // client does not exist yet, which is one reason handlers test _runner for null.
    registerWith(_dispatcher);

    if (!Orvane::PoManager()->addPoVfs(_folder + "translations.zip", "syncserver"))
        Poco::Logger::root().error("Failed to load SyncServer translations");
    _dispatcher->postMessage(
        MessageUtil::createNewTimerStartMessage(_name, kPeriodicTimer, 120000, -1));

    _clientData = appData + "/OrvaneSyncData/client";
    if (!makeSyncFolder(_clientData)) {
        Poco::Logger::root().error("Failed to create sync server data directory");
        return false;
    }
    // The runner's constructor throws when the sync folder cannot be prepared: start-up
    // fails here, the steps before stay done.
    try {
        _runner.reset(new Sync::FSAppRunner(_folder, _clientData, true));
    } catch (const Poco::Exception& e) {
        log.error(std::string("SS: ") + e.displayText());
        return false;
    }
    API::ProfileManager::setOrvaneSyncDir(_runner->getSyncPath());
    Orvane::RootListManager()->rootPathAdd(_runner->getSyncPath(), true, true);
    Orvane::RootListManager()->rootPathAdd(_serverData, true, true);

    // The client is not started here: the tick comes back to onTimer, which queues the start.
    _dispatcher->postMessage(MessageUtil::createNewTimerStartMessage(_name, kStartTimer, 10000, 1));
    _dispatcher->postMessage(
        MessageUtil::createNewEventNotifierSubscribeMessage(_name, kDownloadStarted));

    Data::MessagePtr ask = MessageUtil::createNewMessage("UserManager", "getinternalprofileinfo");
    ask->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                  Data::AuthKey::AUTH_ROLE_OWNER,
                                  Data::AuthKey::AUTH_LOCATION_LOCAL));
    _dispatcher->postMessage(ask);
    return true;
}

// The result tells only whether the registration was withdrawn: it is false without a dispatcher,
// and failures in the other steps do not change it.
bool SyncServerPlugin::shutdown()
{
    // The embedded client stops while this service is still registered: its requests are
    // answered here, and one sent to a service already gone would wait for its time-out.
    if (_runner) _runner->stop();
    // Then the registration: once it is withdrawn no handler runs, and what the handlers use
    // can be released in the order start-up made it.
    bool unregistered = false;
    if (_dispatcher) unregistered = _dispatcher->unRegisterMessageHandler(this);
    if (!Orvane::PoManager()->removePoVfs(_folder + "translations.zip"))
        Poco::Logger::root().error("Failed to remove sync server translations");
    if (_dispatcher) {
        _dispatcher->postMessage(MessageUtil::createNewEventNotifierUnSubscribeAllMessage(_name));
        _dispatcher->postMessage(MessageUtil::createNewTimerStopMessage(_name, kPeriodicTimer));
        // A stop within the start's first seconds leaves its one tick pending.
        _dispatcher->postMessage(MessageUtil::createNewTimerStopMessage(_name, kStartTimer));
    }
    // With the registration gone no handler can begin another commit or queue another task, so
    // ending both here is final.
    dropCommit();
    _clientControl.stop();
    if (_runner) {
        Orvane::RootListManager()->rootPathRemove(_runner->getSyncPath());
        // A handler may have started it again before the registration went.
        _runner->stop();
        _runner.reset();
    }
    if (!_serverData.empty()) Orvane::RootListManager()->rootPathRemove(_serverData);
    API::ProfileManager::setOrvaneSyncDir(std::string());
    if (_holdsClientLock) {
        std::lock_guard<std::mutex> guard(g_clientLockMutex);
        g_clientLock.reset();
        _holdsClientLock = false;
    }
    return unregistered;
}

// Waits for a running commit to end, so that its object is not destroyed under it. Does nothing
// when there is no commit.
void SyncServerPlugin::dropCommit()
{
    if (!_commit) return;
    _commit->activity().stop();
    _commit->activity().wait();
    _commit.reset();
}

// A commit object may remain after its work is done, so its presence alone does not mean busy; the
// activity's running state decides.
bool SyncServerPlugin::ready() const { return !_commit || !_commit->activity().isRunning(); }

void SyncServerPlugin::onMessage(const void* sender, Data::MessagePtr& message)
{
    // A message from the main dispatcher is posted again on the deferred one and handled when that
    // one delivers it; handled here, a long request would hold up the main dispatcher. With no
    // dispatcher known for the sender, the message is handled at once.
    const System::Dispatcher* from = senderDispatcher(sender);
    if (from && from->dispatcherId() == Defs::DISPATCHER_MAIN) {
        Orvane::DeferredDispatcher()->postMessage(message);
        return;
    }
    handle(message);
}

bool SyncServerPlugin::takesOperation(const std::string& operation) const
{
    return _operations.hasHandler(operation);
}

void SyncServerPlugin::handle(Data::MessagePtr& message)
{
    Poco::Logger& log = syncLog();
    // post reads _current and sets _answered to record whether this request got its answer, so
    // both are set up before the handler runs.
    _current = message.get();
    _answered = false;
    try {
        // An exception ends the handler but not the request: after logging, the check below still
        // sends a failure result to a web request if nothing went out.
        _operations.process(message, true);
    } catch (const Poco::Exception& e) {
        log.error(std::string(kSyncOnMessage) + " Caught UnHandled Poco::Exception : " + e.name() +
                  ": " + e.what() + " : " + e.message());
    } catch (const std::exception& e) {
        log.error(std::string(kSyncOnMessage) + " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        log.error(std::string(kSyncOnMessage) + " Caught UnHandled Unknown Exception ");
    }
    try {
        if (!_answered) answerUnanswered(message);
    } catch (...) {
        log.error(std::string(kSyncOnMessage) + " Caught UnHandled Unknown Exception ");
    }
    // Cleared so that a message posted outside any request is not counted as an answer.
    _current = nullptr;
}

void SyncServerPlugin::answerUnanswered(const Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    // Without a proxy token there is no web request to reply to, and a notice gets no reply even
    // if it has one.
    if (isSyncNotice(operation) || MessageUtil::getSyncProxyToken(message).empty()) return;
    sendSyncResponse(message, HTTP::getXMLResult(operation, 0, std::string()));
}

void SyncServerPlugin::post(const Data::MessagePtr& message)
{
    // Two things count as an answer: a reply to SyncProxyService, and the request itself posted
    // on, as onDownloadFile does when it hands the message to UserManager.
    if (_current && (message->getToService() == "SyncProxyService" || message.get() == _current))
        _answered = true;
    if (_dispatcher)
        _dispatcher->postMessage(message);
    else
        Orvane::Dispatcher()->postMessage(message);
}

// Compares the enumerators as numbers, so a higher source passes the test for a lower one.
// Reordering the enumeration would change who is let in; the overload for roles depends on its
// order in the same way.
bool SyncServerPlugin::onAuthentication(const Data::MessagePtr& message,
                                        Data::AuthKey::AuthSource level) const
{
    return static_cast<int>(message->getAuthKey().authSource()) >= static_cast<int>(level);
}

bool SyncServerPlugin::onAuthentication(const Data::MessagePtr& message,
                                        Data::AuthKey::AuthRole level) const
{
    return static_cast<int>(message->getAuthKey().authRole()) >= static_cast<int>(level);
}

// On false the refusal has already been sent, so the handler must simply return. Guests are judged
// by the admitted list in the database, everybody else by the owner's rules.
bool SyncServerPlugin::syncGate(const Data::MessagePtr& message)
{
    const auto refuse = [&](const char* line, const char* type, const char* reason) {
        syncLog().error(line);
        sendSyncResponse(message,
                         HTTP::getXMLResult(type, 0, Orvane::PoManager()->getTranslation(reason)));
        return false;
    };
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI))
        return refuse("Authentication Failed.", "Authentication Failed", "Bad Source");
    if (message->getAuthKey().authRole() == Data::AuthKey::AUTH_ROLE_GUEST) {
        const int guest =
            API::GuestUserManager::getGuestUserID(message->getAuthKey().authContext());
        // With a negative id the database is not asked. An admitted guest passes here without the
        // logged-in test that ownerGate makes.
        if (guest >= 0 && _db->doesGuestExist(guest)) return true;
        return refuse("Profile Unavailable.", "Profile Unavailable",
                      "No Profile Available for Operation");
    }
    return ownerGate(message);
}

// The first test that fails decides the reply: source, then role, then whether a profile is logged
// in.
bool SyncServerPlugin::ownerGate(const Data::MessagePtr& message)
{
    const auto refuse = [&](const char* line, const char* type, const char* reason) {
        syncLog().error(line);
        sendSyncResponse(message,
                         HTTP::getXMLResult(type, 0, Orvane::PoManager()->getTranslation(reason)));
        return false;
    };
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI))
        return refuse("Authentication Failed.", "Authentication Failed", "Bad Source");
    if (!onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER))
        return refuse("Authentication Failed.", "Authentication Failed", "Bad Role");
    if (!API::ProfileManager::isProfileLoggedIn())
        return refuse("Profile Unavailable.", "Profile Unavailable",
                      "No Profile Available for Operation");
    return true;
}

// Unlike the other gates it sends nothing itself. If a refused message has a proxy token and is no
// notice, answerUnanswered gives it result 0 once the handler has returned.
bool SyncServerPlugin::internalGate(const Data::MessagePtr& message, const char* refusal)
{
    if (onAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL) &&
        onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER))
        return true;
    syncLog().trace(refusal);
    return false;
}

// Refusals go out with status 200 too: success or failure is told by the XML text, not by the HTTP
// status.
void SyncServerPlugin::sendSyncResponse(const Data::MessagePtr& request, const std::string& text)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    post(reply);
}

void SyncServerPlugin::sendRawResponse(const Data::MessagePtr& request, const std::string& body)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    (*reply)["HTTPResponse"]["Content-Length"] = static_cast<unsigned int>(body.size());
    Data::RawDataPtr raw(
        new Data::RawData(reinterpret_cast<const unsigned char*>(body.data()), body.size(), true));
    HTTP::loadRawData(reply, raw, "application/octet-stream");
    post(reply);
}

// Attaches no body, so the status alone is the answer, such as the 403 for a refused download.
void SyncServerPlugin::sendStatusResponse(const Data::MessagePtr& request, int status)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    MessageUtil::addHTTPResponse(reply, status, "text/plain");
    post(reply);
}

Poco::Net::HTMLForm SyncServerPlugin::requestForm(const Data::MessagePtr& message)
{
    std::string query;
    Data::VariantTable& table = message->getVariantTable();
    if (table.hasRow("HTTPRequest") && table["HTTPRequest"].hasField("HTTPRequest"))
        query = table["HTTPRequest"]["HTTPRequest"].getString();
    // The query is wrapped in a GET request that is never sent, so that HTMLForm does the parsing
    // and decoding: name=anna&start=0 becomes /form?name=anna&start=0, and get("name") gives anna.
    // Without a query the form is empty.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + query);
    return Poco::Net::HTMLForm(request);
}

std::string SyncServerPlugin::loginSession(const Data::MessagePtr& message)
{
    Data::VariantTable& table = message->getVariantTable();
    if (!table.hasRow(Util::WebProtocol::kRequestRow)) return std::string();
    const Data::VariantField* session =
        table[Util::WebProtocol::kRequestRow].find(Util::WebProtocol::kLoginSession);
    return session ? session->getString() : std::string();
}

// Bytes are compared as unsigned char: were they signed, those of a non-ASCII UTF-8 letter would
// be negative, fall below 0x20 and be refused.
bool SyncServerPlugin::isClientName(const std::string& name)
{
    // A control character (NUL above all, which the file system cuts a name at) would let two
    // names share one stage folder.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    // The name must be exactly one folder level: "anna" and "a..b" pass, while "", ".", "a/b" and
    // "a\b" do not.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
           name != "..";
}

// Turns docs\a.txt into docs/a.txt and changes nothing else. Components such as ".." come through
// as they are, so testing where the path leads stays with the caller.
std::string SyncServerPlugin::nativePath(const std::string& recordPath)
{
    std::string path = recordPath;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Joins without checking the name, so it must have passed isClientName; an empty one stands for
// the stage folder itself.
std::string SyncServerPlugin::clientStageFolder(const std::string& name) const
{
    return name.empty() ? stageFolder() : stageFolder() + "/" + name;
}

void SyncServerPlugin::onTimer(const void*, Data::MessagePtr& message)
{
    if (!internalGate(message, "Sync: Authentication Failed.")) return;
    const std::string tag = (*message)["TimerService"]["Tag"].getString();
    // Ticks of the periodic timer end here, as does a start tick that finds no runner.
    if (tag != kStartTimer || !_runner) return;
    _clientControl.post([this] {
        // Tested inside the queued task, just before starting, because the owner may have started
        // the client after the tick came in.
        if (_runner->isRunning()) return;
        syncLog().trace("Sync: Starting up Sync Client...");
        _runner->start();
    });
}

void SyncServerPlugin::onEventNotification(const void*, Data::MessagePtr& message)
{
    if (!internalGate(message, "SyncServerPlugin: Authentication Failed for onEventNotification"))
        return;
    if ((*message)["EVENT"]["EVENT_NAME"].getString() != kDownloadStarted) return;
    Data::VariantTable& table = message->getVariantTable();
    if (!table.hasRow("MS_FILE") || !table["MS_FILE"].hasField("S_APP")) return;
    // The empty name renews the lock for whoever holds it, so that a client's download helps keep
    // its lock alive; downloads marked for another service are passed over.
    if (table["MS_FILE"]["S_APP"].getString() == _name) _lock.refresh(std::string());
}

void SyncServerPlugin::onProfileInfo(const void*, Data::MessagePtr& message)
{
    if (!internalGate(message, "SS: Authentication Failed.")) return;
    syncLog().trace("SS: Setting Profile Info");
    if (!_runner) return;
    // The values are copied out here because the queued task may run after this handler has
    // returned.
    const std::string profile = (*message)["profile"]["name"].getString();
    const std::string password = (*message)["profile"]["password"].getString();
    // The embedded client talks to this computer's own web server, in the scheme it serves.
    const std::string scheme = API::ProfileManager::isHTTPS() ? "https" : "http";
    const std::string url = scheme +
                            "://127.0.0.1:" + std::to_string(API::ProfileManager::getHTTPPort());
    // Configuring restarts the client: off this thread, which its stop may wait for.
    _clientControl.post([this, url, profile, password] {
        // The present configuration is read, changed and written back, so other settings and
        // further entries are kept. An empty list is first given one entry, as config[0] would
        // otherwise be out of range.
        SyncConfigList config = _runner->getConfig();
        if (config.empty()) config.resize(1);
        config[0]["url"] = url;
        config[0]["profile"] = profile;
        config[0]["sha1password"] = password;
        _runner->setConfig(config);
    });
}

}  // namespace SyncServer
}  // namespace Orvane

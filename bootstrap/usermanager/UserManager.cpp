#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/activity/CompressFolderActivity.h"
#include "orvane/activity/FolderCopyActivity.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/message/Clock.h"
#include "orvane/message/Exceptions.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/CommentRecordManager.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/EmailManager.h"
#include "orvane/profile/FavoriteRecordManager.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/profile/TagRecordManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/runner/UpdatePluginActivity.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/ManagerFactory.h"
#include "orvane/util/SecureRandom.h"
#include "orvane/util/Sleeper.h"
#include "orvane/util/UniqueTokenManager.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <functional>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::MessageUtil;

namespace {

const char* const kRun = "Orvane::System::UserManager::run";
const char* const kSyncProxyName = "SyncProxyService";

// The events the service subscribes to at start-up, in this order.
const char* const kEvents[] = {
    "NETWORK ONLINE",      "BOOT_APP_STARTUP_EVENT", "NETWORK OFFLINE",     "PEER_CONNECT",
    "PEER_DISCONNECT",     "PEER_INITIATED_CONNECT", "INVITATION_ACCEPTED", "GROUP ADDED",
    "GROUP REMOVED",       "GROUP USER ADDED",       "GROUP USER REMOVED",  "PEER_LOOKUP_ONLINE",
    "PEER_LOOKUP_OFFLINE", "PEER_NETWORK_CONNECT"};

// Its repeating timers, started in this order; the first three are stopped at shutdown.
struct RepeatingTimer {
    const char* tag;
    Poco::UInt64 intervalMs;
};
const RepeatingTimer kTimers[] = {{"RECUR30MIN", 600000},
                                  {"PEERTIMER", 60000},
                                  {"MESSAGETIMER", 3600000},
                                  {"USM_UPDATECHECKTIMER", 86400000}};
const char* const kStoppedTimers[] = {"RECUR30MIN", "PEERTIMER", "MESSAGETIMER"};

ManagerFactory& defaultFactory()
{
    static ManagerFactory factory;
    return factory;
}

/// The message the calling thread is handling in UserManager::handle, and whether it has been
/// answered: the service thread and a web request's thread answering at once each have
/// their own.
struct Handling {
    const UserManager* service;
    const Data::Message* message;
    bool answered;
};
thread_local Handling handling = {nullptr, nullptr, false};

/// Makes `message` the calling thread's message for `service` while it lives.
class HandlingScope {
public:
    HandlingScope(const UserManager* service, const Data::Message* message) : _saved(handling)
    {
        handling = {service, message, false};
    }
    ~HandlingScope() { handling = _saved; }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    const Handling _saved;
};

}  // namespace

const UserManager::Refusal UserManager::BAD_SOURCE = {"AuthenticationFailed", "Bad Source"};
const UserManager::Refusal UserManager::BAD_ROLE = {"AuthenticationFailed", "Bad Role"};
const UserManager::Refusal UserManager::NO_PROFILE = {"Profile Unavailable",
                                                      "No Profile Available for Operation"};

UserManager::UserManager() : UserManager(defaultFactory()) {}

UserManager::UserManager(ManagerFactory& factory)
    : _dispatcher(nullptr),
      _name("UserManager"),
      _peers(factory.makePeerManager()),
      _groups(factory.makeGroupManager()),
      _activities(factory.makeActivityManager()),
      _config(factory.makeConfigManager()),
      _profiles(factory.makeProfileManager()),
      _network(factory.makeNetworkManager()),
      _invitations(factory.makeInvitationManager()),
      _mail(factory.makeMailManager()),
      _remoteAccess(factory.makeRemoteAccessManager()),
      _updates(factory.makeUpdateManager(*_network)),
      _email(factory.makeEmailManager()),
      _guests(factory.makeGuestUserManager()),
      _comments(factory.makeCommentRecordManager()),
      _tags(factory.makeTagRecordManager()),
      _favorites(factory.makeFavoriteRecordManager()),
      _pathFilters(factory.makePathFilterManager()),
      _networkInitialised(false),
      _thread("UserManager"),
      _stop(false),
      _started(false),
      _joinable(false),
      _threadStarted(true),
      _startupTime(Util::Clock::now()),
      _formTokens(new Util::UniqueTokenManager(600)),
      _safeMode(false),
      _loginTime(Util::Clock::now()),
      _sizeCounter(0),
      _owedMailTimerPending(false)
{
    fillTables();
    installSeams();
}

UserManager::~UserManager()
{
    if (_joinable) {
        // shutdown was not called: the thread must not outlive what it reads.
        _stop = true;
        _queue.enqueueUrgentNotification(new Poco::Notification);
        _queue.wakeUpAll();
        _thread.join();
    }
    // The activities stop and are waited for as they are deleted.
    _folderCopy.reset();
    _pluginUpdate.reset();
    _zipTasks.clear();
    removeSeams();
    _profiles.reset();
    _peers.reset();
    _groups.reset();
    _activities.reset();
    _config.reset();
    _network.reset();
    _invitations.reset();
    _mail.reset();
    _remoteAccess.reset();
    _updates.reset();
    _email.reset();
    _formTokens.reset();
    _guests.reset();
    _comments.reset();
    _tags.reset();
    _favorites.reset();
    _pathFilters.reset();
}

bool UserManager::init(const std::string&)
{
    // Always answers true: a setting that cannot be read is logged and leaves its value as
    // it was, and the rest is still set up.
    const auto read = [](const char* what, const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            logger().error(std::string("Orvane::System::UserManager::init ") + what + ": " +
                           e.what());
        }
    };
    read("AppRoot", [this] { _appRoot = _profiles->getAppRoot(); });
    read("PluginListURL",
         [this] { _pluginListURL = Orvane::Settings()->getSetting("PluginListURL").getString(); });
    read("Domain", [this] { _domain = Orvane::Settings()->getSetting("Domain").getString(); });
    _profiles->setDomain(_domain);
    if (!_networkInitialised) {
        _network->init();
        _networkInitialised = true;
    }
    return true;
}

const std::string& UserManager::name() const { return _name; }

bool UserManager::startup(MessageDispatcher* dispatcher)
{
    if (_started) return true;
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    for (const char* event : kEvents)
        post(MessageUtil::createNewEventNotifierSubscribeMessage(_name, event), "subscription");
    for (const RepeatingTimer& timer : kTimers)
        post(MessageUtil::createNewTimerStartMessage(_name, timer.tag, timer.intervalMs, -1),
             "timer start");
    _started = true;
    if (!_joinable) {
        _stop = false;
        _thread.start(*this);
        _joinable = true;
        _threadStarted.wait();
    }
    return true;
}

bool UserManager::shutdown()
{
    logger().trace("Shutdown UserManager");
    if (_started) {
        // At the platform's shutdown the event and timer services go first, and take every
        // subscription and timer with them: nothing is left to cancel there.
        MessageDispatcher* target = dispatcher();
        if (target && target->isRegistered("EventNotifierService"))
            post(MessageUtil::createNewEventNotifierUnSubscribeAllMessage(_name), "unsubscription");
        if (target && target->isRegistered("TimerService")) {
            for (const char* tag : kStoppedTimers)
                post(MessageUtil::createNewTimerStopMessage(_name, tag), "timer stop");
        }
        unregisterFrom(target);
        _started = false;
    }
    _stop = true;
    // A thread not yet waiting misses wakeUpAll; the empty notification reaches it anyway.
    _queue.enqueueUrgentNotification(new Poco::Notification);
    _queue.wakeUpAll();
    if (_joinable) {
        _thread.join();
        _joinable = false;
    }
    // An owed-mail tick still pending is not waited for: started again, the service starts a
    // timer of its own when it next owes mail.
    _owedMailTimerPending = false;
    return true;
}

void UserManager::onMessage(const void*, Data::MessagePtr& message)
{
    _queue.enqueueNotification(new MessageWorkNotification(message));
}

bool UserManager::takesStraightPosts() const { return true; }

bool UserManager::takeStraight(Data::MessagePtr& message)
{
    if (_stop) return false;
    const std::string& operation = message->getOperation();
    if (operation == "getauthenticationinfo") {
        // Open to all, as in the command table; the handler reads the session alone.
        answerHere(message, &UserManager::onGetAuthenticationInfo);
        return true;
    }
    if (operation == "getfilelist" && roleOf(message) != Data::AuthKey::AUTH_ROLE_GUEST) {
        // Open in the command table; the handler runs the gate itself, then reads the form,
        // the profile's path filter and the folder: listings of several clients run side by
        // side. A guest's listing goes to a plug-in from the service thread.
        answerHere(message, &UserManager::onGetFileList);
        return true;
    }
    if (operation == "getfsthumbimage" && answerCachedThumbnail(message)) return true;
    _queue.enqueueNotification(new MessageWorkNotification(message));
    return true;
}

void UserManager::run()
{
    _threadStarted.set();
    while (!_stop) {
        Poco::AutoPtr<Poco::Notification> notification(_queue.waitDequeueNotification());
        if (notification.isNull()) continue;
        MessageWorkNotification* work = dynamic_cast<MessageWorkNotification*>(notification.get());
        if (!work) continue;
        Data::MessagePtr message = work->message();
        handleLogged(message);
    }
    logger().trace(" UserManager Thread Exiting ");
}

void UserManager::answerHere(Data::MessagePtr& message,
                             void (UserManager::*handler)(const void*, Data::MessagePtr&))
{
    HandlingScope scope(this, message.get());
    bool threw = false;
    try {
        (this->*handler)(this, message);
    } catch (const std::exception& e) {
        threw = true;
        logger().error(std::string(kRun) + "Exception caught : " + e.what());
    } catch (...) {
        threw = true;
        logger().error(std::string(kRun) + "Unknown Exception caught : ");
    }
    answerIfFailed(message, threw);
}

void UserManager::handleLogged(Data::MessagePtr& message)
{
    try {
        handle(message);
    } catch (const Poco::Exception& e) {
        logger().error(std::string(kRun) + "Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        logger().error(std::string(kRun) + "Exception caught : " + e.message());
    } catch (...) {
        logger().error(std::string(kRun) + "Unknown Exception caught : ");
    }
}

void UserManager::markAnswered(const Data::MessagePtr& request) const
{
    if (handling.service == this && handling.message == request.get()) handling.answered = true;
}

void UserManager::handle(Data::MessagePtr& message)
{
    const std::string operation = message->getOperation();
    if (!isNoAuthentication(operation)) {
        bool sourceFailed = false;
        if (const UserManager::Refusal* refusal = gateRefusal(message, sourceFailed)) {
            Poco::Logger::root().trace("Failed USM Authentication: " + operation);
            refuse(message, *refusal);
            return;
        }
    }
    HandlingScope scope(this, message.get());
    bool threw = false;
    if (!_commands.process(message, false, &threw))
        sendSyncResponse(message, "<unknownoperation></unknownoperation>");
    else
        answerIfFailed(message, threw);
}

void UserManager::answerIfFailed(const Data::MessagePtr& message, bool threw)
{
    // The handler failed before it answered: the requester still gets an answer.
    if (threw && !handling.answered && !MessageUtil::getSyncProxyToken(message).empty())
        sendSyncResponse(message,
                         Util::HTTP::getXMLResult(message->getOperation(), false, std::string()));
}

const UserManager::Refusal* UserManager::gateRefusal(const Data::MessagePtr& message,
                                                     bool& sourceFailed) const
{
    sourceFailed = false;
    const Data::AuthKey& key = message->getAuthKey();
    if (static_cast<int>(key.authSource()) < Data::AuthKey::AUTH_SOURCE_UI) {
        sourceFailed = true;
        return &BAD_SOURCE;
    }
    if (static_cast<int>(key.authRole()) < Data::AuthKey::AUTH_ROLE_OWNER) return &BAD_ROLE;
    if (!_profiles->isProfileLoggedIn()) return &NO_PROFILE;
    return nullptr;
}

void UserManager::refuse(const Data::MessagePtr& message, const Refusal& refusal)
{
    const std::string reason = Orvane::PoManager()->getTranslation(refusal.reason);
    sendSyncResponse(message, Util::HTTP::getXMLResult(refusal.type, false, reason));
}

void UserManager::sendSyncResponse(const Data::MessagePtr& request, const std::string& reply)
{
    const std::string token = MessageUtil::getSyncProxyToken(request);
    if (token.empty()) {
        // Nobody waits for it, and the sync proxy would record every such reply as an error.
        logger().trace("UserManager: No Sync Proxy Token, Not Answering " +
                       request->getOperation());
        return;
    }
    Data::MessagePtr answer = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    answer->setRawData(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    answer->setFromService(_name);
    MessageUtil::addSyncProxy(answer, token);
    MessageUtil::addHTTPResponse(answer, 200, "text/xml; charset=utf-8");
    post(answer, "reply");
    markAnswered(request);
}

void UserManager::onCoreStarted()
{
    Data::MessagePtr environment = MessageUtil::createNewMessage("corehttpservice", "MO_SET_ENV");
    environment->setFromService(_name);
    const std::string token = Util::secureRandomToken();
    {
        std::lock_guard<std::mutex> lock(_tokenMutex);
        _sessionToken = token;
    }
    (*environment)["MS_ENV_SECURITY"]["S_TOKEN"] = token;
    environment->setAuthKey(MessageUtil::internalKey());
    post(environment, "session security token");
    // Manifest actions may load, start, stop or unload plug-ins: the session lock first.
    Data::ProfileManager::Lock lock = _profiles->sessionLock();
    _updates->processActions("post", "startup");
}

std::string UserManager::sessionSecurityToken() const
{
    std::lock_guard<std::mutex> lock(_tokenMutex);
    return _sessionToken;
}

void UserManager::post(const Data::MessagePtr& message, const char* what)
{
    MessageDispatcher* target = dispatcher();
    if (!target) {
        logger().error(std::string("UserManager: Not Started, Dropping ") + what + " " +
                       message->getOperation());
        return;
    }
    // A reply whose caller waits on this process's sync proxy goes straight to it; every
    // reply of this thread takes the same road, so a request's pieces keep their order.
    if (message->getToService() == kSyncProxyName) {
        Data::MessagePtr reply = message;
        if (Orvane::SyncProxyService()->handOver(reply)) return;
    }
    target->postMessage(message);
}

Data::ProfileManager* UserManager::getProfileManager() { return _profiles.get(); }

Data::PeerManager* UserManager::getPeerManager() { return _peers.get(); }

Data::GroupManager* UserManager::getGroupManager() { return _groups.get(); }

Data::InvitationManager* UserManager::getInvitationManager() { return _invitations.get(); }

Data::ActivityManager* UserManager::getActivityManager() { return _activities.get(); }

Data::ConfigManager* UserManager::getConfigManager() { return _config.get(); }

Data::PathFilterManager* UserManager::getPathFilterManager() { return _pathFilters.get(); }

Data::MailManager* UserManager::getMailManager() { return _mail.get(); }

Data::NetworkManager* UserManager::getNetworkManager() { return _network.get(); }

Misc::ConfigDb* UserManager::getConfigDB() { return _profiles->getConfigDB(); }

Data::RemoteAccessManager* UserManager::getRemoteAccessManager() { return _remoteAccess.get(); }

Data::EmailManager* UserManager::getEmailManager() { return _email.get(); }

Data::GuestUserManager* UserManager::getGuestUserManager() { return _guests.get(); }

Data::CommentRecordManager* UserManager::getCommentRecordManager() { return _comments.get(); }

Data::TagRecordManager* UserManager::getTagRecordManager() { return _tags.get(); }

Data::FavoriteRecordManager* UserManager::getFavoriteRecordManager() { return _favorites.get(); }

Poco::Timestamp UserManager::getStartupTime() const { return _startupTime; }

Poco::Timespan UserManager::getUptime() const
{
    return Poco::Timespan(Util::Clock::now() - _startupTime);
}

void UserManager::processLogout()
{
    Data::ProfileManager::Lock lock = _profiles->sessionLock();
    Orvane::Dispatcher()->postMessage(
        Util::MessageUtil::createNewEventMessage("BOOT_PROFILE_LOGOUT_EVENT"));
    Util::Sleeper::sleep(1000);
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::vector<std::string> keys;
    plugins->getPluginList(keys);
    Poco::Logger& root = Poco::Logger::root();
    for (const std::string& key : keys) {
        if (plugins->getPluginType(key) != "ApplicationPlugin") continue;
        // A system plug-in (start-up loads it by its bare library name from the program
        // folder) lives until shutdown whatever its type: the next log-in would not load it.
        if (key.find('/') == std::string::npos) continue;
        if (!plugins->stopPlugin(key)) root.trace("Failed to stop plugin..");
        // While the application exits, the plug-ins stay registered until the runner's
        // shutdown closes the plug-in manager, after the system plug-ins have stopped.
        if (!Orvane::ApplicationExiting() && !plugins->unloadPlugin(key)) {
            root.trace("Failed to unload plugin..");
        }
    }
}

}  // namespace System
}  // namespace Orvane

#pragma once
// The local command service under test: its own instance with recording data managers, on the
// process's real dispatcher and sync proxy, with a real event notifier and a timer service on
// a driven clock.

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierService.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/dispatch/TimerService.h"
#include "orvane/message/AuthKey.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/runner/UpdatePluginActivity.h"
#include "orvane/usermanager/ManagerFactory.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/util/UniqueTokenManager.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualTimerClock.h"
#include "support/ProfileSupport.h"
#include "support/XmlLint.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// What an envelope says, read by xmllint.
struct Envelope {
    std::string type;
    std::string result;
    std::string message;
};

inline Envelope envelopeOf(const std::string& reply)
{
    std::vector<std::string> texts;
    EXPECT_TRUE(xmlTexts(
        reply, {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
        texts))
        << reply;
    texts.resize(3);
    return {texts[0], texts[1], texts[2]};
}

/// The calls the recording managers received, in order, as "Manager.call(arguments)".
class CallLog {
public:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
        _changed.notify_all();
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    /// The calls so far, forgetting them.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> taken;
        taken.swap(_calls);
        return taken;
    }
    /// Waits until `call` has been recorded; false after SAFETY_WAIT.
    bool waitFor(const std::string& call) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, SAFETY_WAIT, [&] {
            for (const std::string& c : _calls)
                if (c == call) return true;
            return false;
        });
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _calls;
};

/// Answers the login state the test sets; records `processPeerConnect`.
class RecordingProfileManager : public Data::ProfileManager {
public:
    explicit RecordingProfileManager(CallLog& log) : _log(log) {}
    bool isProfileLoggedIn() const override { return loggedIn; }
    void processPeerConnect(const Data::PeerID& peer) override
    {
        _log.add("Profile.processPeerConnect(" + peer.toString() + ")");
    }
    std::atomic<bool> loggedIn{true};

private:
    CallLog& _log;
};

/// Records every call the service makes; a "PEERHELLO" whose row "Test" has "Throw" throws.
class RecordingPeerManager : public Data::PeerManager {
public:
    explicit RecordingPeerManager(CallLog& log) : _log(log) {}
    void processGroupAdded() override { _log.add("Peer.processGroupAdded()"); }
    void processGroupRemoved() override { _log.add("Peer.processGroupRemoved()"); }
    void processGroupUserAdded() override { _log.add("Peer.processGroupUserAdded()"); }
    void processGroupUserRemoved() override { _log.add("Peer.processGroupUserRemoved()"); }
    void sendHello(const Data::PeerID& peer) override
    {
        _log.add("Peer.sendHello(" + peer.toString() + ")");
    }
    void handlePeerHello(Data::MessagePtr& message) override
    {
        _log.add("Peer.handlePeerHello(" + message->getOperation() + ")");
        if ((*message)["Test"].hasField("Throw")) throw Poco::IOException("hello failed");
    }
    void handlePeerHelloOk(Data::MessagePtr& message) override
    {
        _log.add("Peer.handlePeerHelloOk(" + message->getOperation() + ")");
    }
    void handlePeerInfo(Data::MessagePtr& message) override
    {
        _log.add("Peer.handlePeerInfo(" + message->getOperation() + ")");
    }
    void onTimer() override { _log.add("Peer.onTimer()"); }
    void processNetworkOnline() override { _log.add("Peer.processNetworkOnline()"); }
    void processNetworkOffline() override { _log.add("Peer.processNetworkOffline()"); }
    void processPeerLookupOnline(const Data::PeerID& peer, bool local, bool update) override
    {
        _log.add("Peer.processPeerLookupOnline(" + peer.toString() + "," + flag(local) + "," +
                 flag(update) + ")");
    }
    void processPeerLookupOffline(const Data::PeerID& peer) override
    {
        _log.add("Peer.processPeerLookupOffline(" + peer.toString() + ")");
    }
    void processPeerConnect(const Data::PeerID& peer) override
    {
        _log.add("Peer.processPeerConnect(" + peer.toString() + ")");
    }
    void processPeerDisconnect(const Data::PeerID& peer) override
    {
        _log.add("Peer.processPeerDisconnect(" + peer.toString() + ")");
    }

private:
    static std::string flag(bool value) { return value ? "true" : "false"; }
    CallLog& _log;
};

/// Records the group protocol's calls. A "GROUPINFO" whose row "Test" has "AnswerThenThrow"
/// is answered through the service, then throws.
class RecordingGroupManager : public Data::GroupManager {
public:
    explicit RecordingGroupManager(CallLog& log) : _log(log) {}
    void onGroupInfoMessage(Data::MessagePtr& message) override
    {
        _log.add("Group.onGroupInfoMessage(" + message->getOperation() + ")");
        if ((*message)["Test"].hasField("AnswerThenThrow")) {
            service->sendSyncResponse(message, "<answered></answered>");
            throw std::runtime_error("after the answer");
        }
    }
    void onGroupHelloMessage(Data::MessagePtr& message) override
    {
        _log.add("Group.onGroupHelloMessage(" + message->getOperation() + ")");
    }
    void processPeerConnect(const Data::PeerID& peer) override
    {
        _log.add("Group.processPeerConnect(" + peer.toString() + ")");
    }
    void processNetworkOnline() override { _log.add("Group.processNetworkOnline()"); }
    void onGroupOwnerAssignTimer() override { _log.add("Group.onGroupOwnerAssignTimer()"); }
    void onSyncGroupListMessage(Data::MessagePtr& m) override { add("onSyncGroupListMessage", m); }
    void onUnknownGroupMessage(Data::MessagePtr& m) override { add("onUnknownGroupMessage", m); }
    void onRemoveGroupMessage(Data::MessagePtr& m) override { add("onRemoveGroupMessage", m); }
    void onApplyGroupListMessage(Data::MessagePtr& m) override
    {
        add("onApplyGroupListMessage", m);
    }
    void onBeginAssignGroupOwnerMessage(Data::MessagePtr& m) override
    {
        add("onBeginAssignGroupOwnerMessage", m);
    }
    void onBeginAssignGroupOwnerOKMessage(Data::MessagePtr& m) override
    {
        add("onBeginAssignGroupOwnerOKMessage", m);
    }
    void onBeginAssignGroupOwnerOKOKMessage(Data::MessagePtr& m) override
    {
        add("onBeginAssignGroupOwnerOKOKMessage", m);
    }
    System::UserManager* service = nullptr;

private:
    void add(const char* call, const Data::MessagePtr& m)
    {
        _log.add(std::string("Group.") + call + "(" + m->getOperation() + ")");
    }
    CallLog& _log;
};

class RecordingInvitationManager : public Data::InvitationManager {
public:
    explicit RecordingInvitationManager(CallLog& log) : _log(log) {}
    void processPeerConnect(const Data::PeerID& peer) override
    {
        _log.add("Invitation.processPeerConnect(" + peer.toString() + ")");
    }
    void processNetworkOnline() override { _log.add("Invitation.processNetworkOnline()"); }
    void onTimer() override { _log.add("Invitation.onTimer()"); }
    void onGroupInvitationMessage(Data::MessagePtr& m) override
    {
        add("onGroupInvitationMessage", m);
    }
    void onGroupInvitationOKMessage(Data::MessagePtr& m) override
    {
        add("onGroupInvitationOKMessage", m);
    }
    void onAcceptInvitationMessage(Data::MessagePtr& m) override
    {
        add("onAcceptInvitationMessage", m);
    }
    void onAcceptInvitationOKMessage(Data::MessagePtr& m) override
    {
        add("onAcceptInvitationOKMessage", m);
    }
    void onAcceptInvitationOKOKMessage(Data::MessagePtr& m) override
    {
        add("onAcceptInvitationOKOKMessage", m);
    }
    void onAcceptInvitationFailMessage(Data::MessagePtr& m) override
    {
        add("onAcceptInvitationFailMessage", m);
    }

private:
    void add(const char* call, const Data::MessagePtr& m)
    {
        _log.add(std::string("Invitation.") + call + "(" + m->getOperation() + ")");
    }
    CallLog& _log;
};

class RecordingMailManager : public Data::MailManager {
public:
    explicit RecordingMailManager(CallLog& log) : _log(log) {}
    void processPeerConnect(const Data::PeerID& peer) override
    {
        _log.add("Mail.processPeerConnect(" + peer.toString() + ")");
    }
    void processPeerDisconnect(const Data::PeerID& peer) override
    {
        _log.add("Mail.processPeerDisconnect(" + peer.toString() + ")");
    }
    void processPeerLookupOffline(const Data::PeerID& peer) override
    {
        _log.add("Mail.processPeerLookupOffline(" + peer.toString() + ")");
    }
    void resendOwed() override { _log.add("Mail.resendOwed()"); }
    void processNetworkOnline() override { _log.add("Mail.processNetworkOnline()"); }
    void onTimer() override { _log.add("Mail.onTimer()"); }
    void onMessageReceived(Data::MessagePtr& m) override
    {
        _log.add("Mail.onMessageReceived(" + m->getOperation() + ")");
    }
    void onMailMessageOK(Data::MessagePtr& m) override
    {
        _log.add("Mail.onMailMessageOK(" + m->getOperation() + ")");
    }

private:
    CallLog& _log;
};

/// On line from "processNetworkOnline" to "processNetworkOffline" (or as the test sets it).
class RecordingNetworkManager : public Data::NetworkManager {
public:
    explicit RecordingNetworkManager(CallLog& log) : _log(log) {}
    void init() override { _log.add("Network.init()"); }
    bool isOnline() const override { return online; }
    void processNetworkOnline() override
    {
        online = true;
        _log.add("Network.processNetworkOnline()");
    }
    void processNetworkOffline() override
    {
        online = false;
        _log.add("Network.processNetworkOffline()");
    }
    void updateCachedPrivateIP() override { _log.add("Network.updateCachedPrivateIP()"); }
    std::atomic<bool> online{false};

private:
    CallLog& _log;
};

class RecordingRemoteAccessManager : public Data::RemoteAccessManager {
public:
    explicit RecordingRemoteAccessManager(CallLog& log) : _log(log) {}
    void processNetworkOnline() override { _log.add("RemoteAccess.processNetworkOnline()"); }

private:
    CallLog& _log;
};

/// Records the checks and the manifest actions; the latter with whether the profile manager's
/// lock is held (by the calling thread, since it is recursive: another thread cannot take it).
class RecordingUpdateManager : public Patch::UpdateManager {
public:
    RecordingUpdateManager(CallLog& log, Data::ProfileManager& profiles)
        : _log(log), _profiles(profiles)
    {
    }
    bool checkSystemUpdates(const std::string& folder, bool apply, bool force) override
    {
        _log.add("Update.checkSystemUpdates(" + folder + "," + std::to_string(apply) + "," +
                 std::to_string(force) + ")");
        return systemResult;
    }
    /// What checkSystemUpdates answers (false: applying failed).
    std::atomic<bool> systemResult{true};
    void checkPluginUpdates(bool force) override
    {
        _log.add("Update.checkPluginUpdates(" + std::to_string(force) + ")");
    }
    void processActions(const std::string& when, const std::string& state) override
    {
        std::recursive_mutex* lock = _profiles.sessionLock().mutex();
        const bool held = std::async(std::launch::async, [lock] {
                              if (!lock->try_lock()) return true;
                              lock->unlock();
                              return false;
                          }).get();
        _log.add("Update.processActions(" + when + "," + state + ")" +
                 (held ? " session locked" : " session not locked"));
    }

private:
    CallLog& _log;
    Data::ProfileManager& _profiles;
};

/// Makes the recording managers (the others are the real ones) and keeps pointers to them.
class RecordingFactory : public System::ManagerFactory {
public:
    std::unique_ptr<Data::PeerManager> makePeerManager() override
    {
        return keep<Data::PeerManager>(peers, new RecordingPeerManager(log));
    }
    std::unique_ptr<Data::GroupManager> makeGroupManager() override
    {
        return keep<Data::GroupManager>(groups, new RecordingGroupManager(log));
    }
    std::unique_ptr<Data::ProfileManager> makeProfileManager() override
    {
        return keep<Data::ProfileManager>(profiles, new RecordingProfileManager(log));
    }
    std::unique_ptr<Data::NetworkManager> makeNetworkManager() override
    {
        return keep<Data::NetworkManager>(network, new RecordingNetworkManager(log));
    }
    std::unique_ptr<Data::InvitationManager> makeInvitationManager() override
    {
        return keep<Data::InvitationManager>(invitations, new RecordingInvitationManager(log));
    }
    std::unique_ptr<Data::MailManager> makeMailManager() override
    {
        return keep<Data::MailManager>(mail, new RecordingMailManager(log));
    }
    std::unique_ptr<Data::RemoteAccessManager> makeRemoteAccessManager() override
    {
        return keep<Data::RemoteAccessManager>(remoteAccess, new RecordingRemoteAccessManager(log));
    }
    std::unique_ptr<Patch::UpdateManager> makeUpdateManager(Data::NetworkManager&) override
    {
        return keep<Patch::UpdateManager>(updates, new RecordingUpdateManager(log, *profiles));
    }

    CallLog log;
    RecordingPeerManager* peers = nullptr;
    RecordingGroupManager* groups = nullptr;
    RecordingProfileManager* profiles = nullptr;
    RecordingNetworkManager* network = nullptr;
    RecordingInvitationManager* invitations = nullptr;
    RecordingMailManager* mail = nullptr;
    RecordingRemoteAccessManager* remoteAccess = nullptr;
    RecordingUpdateManager* updates = nullptr;

private:
    template <class Base, class Made>
    static std::unique_ptr<Base> keep(Made*& kept, Made* made)
    {
        kept = made;
        return std::unique_ptr<Base>(made);
    }
};

/// Reaches the service's private shared functions of the handlers.
class UserManagerProbe {
public:
    /// Runs one message through the service's gate and command table on the calling thread.
    static void handle(System::UserManager& service, Data::MessagePtr& message)
    {
        service.handle(message);
    }
    /// Lets the service post to `dispatcher` as if it had been started there, without its
    /// thread, subscriptions or timers.
    static void postThrough(System::UserManager& service, System::MessageDispatcher* dispatcher)
    {
        service._dispatcher = dispatcher;
    }
    static bool passesGate(System::UserManager& service, const Data::MessagePtr& message,
                           const char* handler)
    {
        return service.passesGate(message, handler);
    }
    static void readForm(const Data::MessagePtr& message, System::UserManager::FormSource source,
                         Poco::Net::HTMLForm& form)
    {
        System::UserManager::readForm(message, source, form);
    }
    static void readForm(const Data::MessagePtr& message, Poco::Net::HTMLForm& form)
    {
        System::UserManager::readForm(message, form);
    }
    /// Ends the plug-in update activity's closing pause and waits for its end.
    static void endPluginUpdate(System::UserManager& service)
    {
        if (!service._pluginUpdate) return;
        service._pluginUpdate->activity().stop();
        service._pluginUpdate->activity().wait();
    }
    /// The service's current form token (as the system status hands it out).
    static std::string formToken(System::UserManager& service)
    {
        return service._formTokens->getToken();
    }
    /// Writes each of the seven log lines of a failed file command once, in order.
    static void logForms(System::UserManager& service, const char* handler)
    {
        service.logBracket(handler, "what");
        service.logCaught(handler, "what");
        service.logCaughtUnknown(handler);
        System::UserManager::logUnhandled(handler, "what");
        System::UserManager::logUnhandledUnknown(handler);
        System::UserManager::logPoco(handler, "what");
        System::UserManager::logPocoUnknown(handler);
    }
};

/// An `AuthKey` with these levels (location local).
inline Data::AuthKey key(int source, int role)
{
    return Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                         static_cast<Data::AuthKey::AuthRole>(role),
                         Data::AuthKey::AUTH_LOCATION_LOCAL);
}

/// A command for "UserManager" from `source` with `role`.
inline Data::MessagePtr command(const std::string& operation, int source = 70, int role = 100)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("UserManager", operation);
    message->setAuthKey(key(source, role));
    return message;
}

/// The service under test with its recording managers, started on the process's dispatcher
/// beside a real event notifier and a timer service on a driven clock. The process's sync
/// proxy is started once.
class CommandServiceTest : public ::testing::Test {
protected:
    CommandServiceTest()
        : clock(std::make_shared<ManualTimerClock>()),
          timers(clock),
          service(new System::UserManager(factory))
    {
        static const bool proxyStarted = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxyStarted;
        factory.groups->service = service.get();
    }
    ~CommandServiceTest() override
    {
        if (service) service->shutdown();
        service.reset();
        if (_systemServices) {
            timers.shutdown();
            notifier.shutdown();
        }
    }

    /// Starts the event notifier and the timer service, then the service (init with the data
    /// root's settings, then startup); forgets the calls of `init`.
    void start()
    {
        notifier.startup(Orvane::Dispatcher());
        timers.startup(Orvane::Dispatcher());
        _systemServices = true;
        ASSERT_TRUE(service->init(root.path()));
        ASSERT_TRUE(service->startup(Orvane::Dispatcher()));
        factory.log.take();
    }

    /// Posts the request through the sync proxy and returns the body of its one reply ("" and
    /// a failure when none came).
    std::string ask(Data::MessagePtr request)
    {
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << request->getOperation() << ": " << replies.size();
            return std::string();
        }
        return bodyOf(replies[0]);
    }

    static std::string bodyOf(const Data::MessagePtr& reply)
    {
        return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                           static_cast<std::size_t>(reply->getRawDataLen()));
    }

    /// Signals an event through the event notifier, with the peer in row "Network".
    static void signal(const std::string& event, const std::string& peer = std::string())
    {
        Data::MessagePtr message = Util::MessageUtil::createNewEventMessage(event);
        if (!peer.empty()) (*message)["Network"]["PeerID"] = peer;
        Orvane::Dispatcher()->postMessage(message);
    }

    /// The calls made for everything posted before (straight to the service or through the
    /// event notifier), forgetting them: returns once a marker event, signalled now, has been
    /// handled (the service must be started).
    std::vector<std::string> drain()
    {
        const std::string marker = "drain" + std::to_string(++_drains) + "@127.0.0.1";
        signal("PEER_DISCONNECT", marker);
        const std::string call = "Peer.processPeerDisconnect(" + marker + ")";
        EXPECT_TRUE(factory.log.waitFor(call));
        std::vector<std::string> calls = factory.log.take();
        // The event reaches the mail manager and then the peer registry.
        const std::vector<std::string> markers = {"Mail.processPeerDisconnect(" + marker + ")",
                                                  call};
        EXPECT_GE(calls.size(), markers.size());
        if (calls.size() < markers.size()) return calls;
        EXPECT_EQ(markers, std::vector<std::string>(calls.end() - 2, calls.end()));
        calls.resize(calls.size() - markers.size());
        return calls;
    }

    DataRoot root;
    std::shared_ptr<ManualTimerClock> clock;
    System::EventNotifierService notifier;
    System::TimerService timers;
    RecordingFactory factory;
    std::unique_ptr<System::UserManager> service;

private:
    int _drains = 0;
    bool _systemServices = false;
};

}  // namespace Test
}  // namespace Orvane

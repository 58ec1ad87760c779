/*
 * Drives peer networking with one queue and one thread. The dispatcher, the web server's receiver
 * and the companion services append items to s_queue; run() takes them one at a time and hands
 * messages to the operation table, encrypted sends to sendItem(), and tasks to their own function.
 * Handlers therefore share the connection, seeking, echo and throttle state without locks, and
 * after each item publishHeld() gives other threads a snapshot of it. startup() supplies the
 * dispatcher that post() needs, so it comes before any handling; shutdown() cuts off the sources
 * of work, joins the thread and only then clears the shared state.
 */
#include "CoreNetworkService.h"

#include "ApiPeerProfile.h"
#include "CoreEncryptionThread.h"
#include "CoreLookupService.h"
#include "NetworkEnvironment.h"
#include "PeerCrypto.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/message/Exceptions.h"
#include "orvane/net/HostLookup.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Validation.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <sstream>

namespace Orvane {
namespace Core {

namespace {

/// The most host names of peer posts looked up at once, and the most posts waiting for one,
/// for strangers and for known peers each (as many as the known peers' poster has threads).
const std::size_t kNameLookups = 16;

using Data::AuthKey;
using Util::MessageUtil;

Poco::Logger& networkLogger() { return Poco::Logger::get("Network"); }

// The operations that the lookup service handles on its own thread.
const char* const kLookupOperations[] = {"SEND", "PEER_DISCONNECT", "LOOKUP", "activecachedata",
                                         "pingdata"};

// The events after which the members of the owner's groups are read again.
const char* const kGroupEvents[] = {"GROUP ADDED",        "GROUP REMOVED", "GROUP USER ADDED",
                                    "GROUP USER REMOVED", "USER ADDED",    "USER REMOVED"};

// Guards the installer for both setReceiverInstaller() and install(). It stays locked while the
// installer runs, so an installer must not call setReceiverInstaller() itself: one thread cannot
// lock a std::mutex twice.
std::mutex installerMutex;
CoreNetworkService::ReceiverInstaller& installer()
{
    // Built at the first call, so code that sets the installer while a library is being loaded
    // does not depend on the order in which static objects are initialised.
    static CoreNetworkService::ReceiverInstaller theInstaller;
    return theInstaller;
}

void install(const P2PReceiver& receiver)
{
    // With no installer set this does nothing. shutdown() passes an empty receiver through the
    // same path to take the earlier one away.
    std::lock_guard<std::mutex> lock(installerMutex);
    if (installer()) installer()(receiver);
}

// A task run on the network thread for another thread, which waits until it has run.
class TaskNotification : public Poco::Notification {
public:
    explicit TaskNotification(const std::function<void()>& task) : task(task) {}
    std::function<void()> task;
    // Set in two places: by run() once the task has ended, and by shutdown() for a task still in
    // the queue. A task from queueTask() has nobody waiting on it, and setting it is then
    // harmless.
    Poco::Event done;
};

// A received post waiting in the queue: its body holds its room in the bound until the item
// is gone, handled or dropped.
class ReceivedPostNotification : public System::MessageWorkNotification {
public:
    // Deriving from MessageWorkNotification lets run() treat a received post like any other
    // message; the only difference is the room that is given back when the item is destroyed.
    ReceivedPostNotification(const Data::MessagePtr& message, ReceivedRoom::Body&& body)
        : System::MessageWorkNotification(message), m_body(std::move(body))
    {
    }

private:
    ReceivedRoom::Body m_body;
};

// System messages: the timer service's and the event notifier's.
bool fullRights(const Data::MessagePtr& message)
{
    // All three have to match: an internal source, the owner's role and a local origin.
    // onGetConnectionData() makes its own check instead, because its requests come from the user
    // interface.
    return Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_INTERNAL,
                                     AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_LOCAL);
}

}  // namespace

// Static, so that enqueueReserved() can be handed to the receiver as a plain function without a
// service object. Instances in one process therefore share the queue and both totals.
Poco::NotificationQueue CoreNetworkService::s_queue;
std::atomic<Poco::UInt64> CoreNetworkService::s_incomingTotal(0);
std::atomic<Poco::UInt64> CoreNetworkService::s_outgoingTotal(0);

CoreNetworkService::CoreNetworkService()
    : CoreNetworkService(std::make_shared<ApiPeerProfile>(), std::make_shared<NetworkEnvironment>())
{
}

// The parameters are moved from in the initialiser list, so everything after that must use
// m_profile and m_environment. Both are declared first in the class, which makes them ready for
// m_authManager and for m_received, whose default initialiser reads the environment.
CoreNetworkService::CoreNetworkService(std::shared_ptr<const PeerProfile> profile,
                                       std::shared_ptr<const NetworkEnvironment> environment)
    : m_profile(std::move(profile)),
      m_environment(std::move(environment)),
      m_thread("Network"),
      m_startEvent(true),
      m_name("CoreNetworkService"),
      m_stop(false),
      m_dispatcher(nullptr),
      m_active(false),
      m_authManager(m_profile),
      m_throttle(1)
{
    // The table maps an operation's name to a member function. It is filled here, before the
    // thread exists, and run() is what calls it, so these handlers execute on the network thread.
    typedef System::OpProcessor<CoreNetworkService>::Handler Handler;
    m_opProcessor.addHandler("CONNECT", Handler(this, &CoreNetworkService::onConnect));
    m_opProcessor.addHandler("DISCONNECT", Handler(this, &CoreNetworkService::onDisconnect));
    m_opProcessor.addHandler("DISCONNECTALL", Handler(this, &CoreNetworkService::onDisconnectAll));
    m_opProcessor.addHandler("VERIFYPEERINFO",
                             Handler(this, &CoreNetworkService::onVerifyPeerInfo));
    m_opProcessor.addHandler("UPDATE_PUBLICIP",
                             Handler(this, &CoreNetworkService::onUpdatePublicIP));
    m_opProcessor.addHandler("p2pmessage", Handler(this, &CoreNetworkService::onP2PMessage));
    m_opProcessor.addHandler("TIMER", Handler(this, &CoreNetworkService::onTimer));
    m_opProcessor.addHandler("BOOT_EVENT_NOTIFICATION",
                             Handler(this, &CoreNetworkService::onEventNotification));
    m_opProcessor.addHandler("NETWORKLIMIT", Handler(this, &CoreNetworkService::onSetNetworkLimit));
    m_opProcessor.addHandler("connectiondata",
                             Handler(this, &CoreNetworkService::onGetConnectionData));
    m_lookupService = std::make_shared<CoreLookupService>(this);
    m_encryptionThread = std::make_shared<CoreEncryptionThread>(this);
    m_passPhrase = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    Util::HostLookupRules names;
    names.lookups = kNameLookups;
    // A look-up that the system's resolver still holds at the end is left to end on its own.
    names.stopWait = std::chrono::milliseconds(100);
    // Both look-ups follow the same rules but have their own slots: 16 stranger names that hang
    // fill the first and leave the second's 16 free for known peers.
    m_strangerNames = std::make_shared<Util::HostLookup>(m_environment->hostResolver(), names);
    m_knownNames = std::make_shared<Util::HostLookup>(m_environment->hostResolver(), names);
}

CoreNetworkService::~CoreNetworkService() = default;

void CoreNetworkService::setReceiverInstaller(const ReceiverInstaller& receiverInstaller)
{
    std::lock_guard<std::mutex> lock(installerMutex);
    installer() = receiverInstaller;
}

bool CoreNetworkService::init(const std::string& path) { return m_lookupService->init(path); }

bool CoreNetworkService::startup(System::MessageDispatcher* dispatcher)
{
    // Set before the thread starts, because handlers on that thread post through it.
    m_dispatcher = dispatcher;
    // An earlier shutdown() leaves this true, and run() tests it before taking its first item; it
    // has to be reset before the thread starts or a restarted service would end at once.
    m_stop = false;
    m_thread.start(*this);
    m_started = true;
    // Returns once run() has been entered, so the registration below, which lets messages in,
    // finds a running thread.
    m_startEvent.wait();
    registerWith(dispatcher);
    post(MessageUtil::createNewTimerStartMessage(m_name, "1SEC", 1000, -1));
    // The period is in milliseconds: 24 x 60 x 60 x 1000 = 86400000, one day.
    post(MessageUtil::createNewTimerStartMessage(m_name, "COREDAILY", 86400000, -1));
    for (const char* event : kGroupEvents)
        post(MessageUtil::createNewEventNotifierSubscribeMessage(m_name, event));
    m_groupRefresher.start();
    m_poster.start();
    m_knownPoster.start();
    m_sender.start();
    m_encryptionThread->startup(dispatcher);
    m_lookupService->startup(dispatcher);
    // Installed last, so that bodies from the web server arrive only when the posters, the sender
    // and both companions have been started.
    P2PReceiver receiver;
    receiver.room = m_received;
    receiver.queue = enqueueReserved;
    // The callbacks below hold shared pointers of their own instead of the service, so a web
    // thread still inside one keeps the object it reads alive whatever happens to the service.
    const std::shared_ptr<const VerifiedPeers> verified = m_verifiedPeers;
    receiver.verified = [verified](const std::string& peer, const std::string& token,
                                   const Poco::Net::IPAddress& address, bool relayed) {
        return verified->matches(peer, token, address, relayed);
    };
    const std::shared_ptr<const HeldLinks> held = m_held;
    receiver.held = [held](const std::string& type, const std::string& peer,
                           const std::string& token, const unsigned char* body,
                           std::size_t length) {
        return held->verdict(type, peer, token, body, length);
    };
    install(receiver);
    return true;
}

bool CoreNetworkService::shutdown()
{
    networkLogger().trace("CoreNetworkService: Shutdown");
    // Comes first so that no new bodies are accepted from the web server while the rest is taken
    // down.
    install(P2PReceiver());
    // Every post under way ends within a tenth of a second: the network thread's own, the
    // sender's and the posters', which all stop before any is waited for.
    m_stop = true;
    // Asking all four to stop before joining any lets them wind down side by side: the wait is
    // about that of the slowest, not the sum of the four.
    m_sender.requestStop();
    m_poster.requestStop();
    m_knownPoster.requestStop();
    m_groupRefresher.requestStop();
    m_sender.join();
    m_poster.join();
    m_knownPoster.join();
    m_groupRefresher.join();
    m_lookupService->shutdown();
    m_encryptionThread->shutdown();
    // Both requests go through the dispatcher, so they are posted while the service is still
    // registered with it.
    post(MessageUtil::createNewTimerStopMessage(m_name, "1SEC"));
    post(MessageUtil::createNewTimerStopMessage(m_name, "COREDAILY"));
    unregisterFrom(m_dispatcher);
    // Queued rather than signalled: a wake-up the thread is not yet waiting for would be lost.
    if (m_started) s_queue.enqueueUrgentNotification(new TaskNotification([] {}));
    // Joined whenever it was started: a thread that has just left its loop no longer counts
    // as running, yet still uses the thread object.
    if (m_started) {
        m_thread.join();
        m_started = false;
    }
    // Nothing queued now is handled; a later start begins with an empty queue, and a thread
    // that waits for a task of its own stops waiting.
    for (;;) {
        // Unlike the waiting call in run(), this one returns null when the queue is empty, which
        // ends the loop. Letting go of a received post here also gives back its room.
        Poco::AutoPtr<Poco::Notification> left(s_queue.dequeueNotification());
        if (!left) break;
        if (auto* task = dynamic_cast<TaskNotification*>(left.get())) task->done.set();
    }
    // The network thread has been joined by now, so its state can be cleared from the calling
    // thread without a lock.
    m_throttle.clear();
    m_verifiedPeers->clear();
    m_seeking.clear();
    m_echoes.clear();
    m_probes.clear();
    // An empty snapshot replaces the last one, so web threads that still ask no longer see links
    // from before the stop.
    m_held->publish(HeldLinks::Snapshot());
    networkLogger().trace("CoreNetworkService shutdown complete");
    return true;
}

void CoreNetworkService::onMessage(const void*, Data::MessagePtr& message)
{
    for (const char* operation : kLookupOperations) {
        // The first match hands the message over and returns, so a message goes either to the
        // lookup service or to the network queue and not to both.
        if (message->getOperation() == operation) {
            m_lookupService->onMessage(this, message);
            return;
        }
    }
    onPrivateMessage(message);
}

std::shared_ptr<ReceivedRoom> CoreNetworkService::receivedRoomOf(
    const std::shared_ptr<const NetworkEnvironment>& environment)
{
    // The room keeps a function rather than a number, so a changed limit takes effect without a
    // new room. The captured pointer keeps the environment alive as long as the room.
    return std::make_shared<ReceivedRoom>(
        [environment] { return environment->receivedQueueLimit(); });
}

void CoreNetworkService::enqueueReserved(const Data::MessagePtr& message, ReceivedRoom::Body&& body)
{
    // Ended before the move, while this reference still holds the room: reading is over, and from
    // here on the room belongs to the queued item.
    body.end();
    s_queue.enqueueNotification(new ReceivedPostNotification(message, std::move(body)));
}

void CoreNetworkService::onPrivateMessage(const Data::MessagePtr& message)
{
    s_queue.enqueueNotification(new System::MessageWorkNotification(message));
}

void CoreNetworkService::onPrivateSendMessage(const Data::MessagePtr& message,
                                              const SessionKeyInfoPtr& keyInfo,
                                              const std::string& peer, const std::string& url,
                                              const std::string& host, unsigned char ssl,
                                              unsigned int port, int channel)
{
    // First half of a send. The encryption thread does its work and returns the result through
    // onSendEncryptedMessage(), which queues it so that the network thread can finish it in
    // sendItem().
    m_encryptionThread->onEncryptionMessage(message, keyInfo, peer, url, host, ssl, port, channel);
}

void CoreNetworkService::onSendEncryptedMessage(const Data::MessagePtr& message,
                                                const SessionKeyInfoPtr& keyInfo,
                                                const std::string& peer, const std::string& url,
                                                const std::string& host, unsigned char ssl,
                                                unsigned int port, int channel)
{
    s_queue.enqueueNotification(new MessageEncryptionWorkNotification(message, keyInfo, peer, url,
                                                                      host, ssl, port, channel));
}

void CoreNetworkService::runOnNetworkThread(const std::function<void()>& task)
{
    // A call from the network thread itself has to run directly: queued, it would wait for an item
    // that only the waiting thread could take. On this path an exception from the task reaches the
    // caller, whereas run() catches and logs those of queued tasks.
    if (!m_thread.isRunning() || Poco::Thread::current() == &m_thread) {
        task();
        return;
    }
    // This reference keeps the item, and with it the event waited on below, alive after the
    // network thread has released its own.
    Poco::AutoPtr<TaskNotification> item(new TaskNotification(task));
    s_queue.enqueueNotification(item);
    item->done.wait();
}

void CoreNetworkService::queueTask(const std::function<void()>& task)
{
    // Nobody waits here, so whatever the task captures must stay valid until it runs or is
    // dropped; references to the caller's locals would not.
    s_queue.enqueueNotification(new TaskNotification(task));
}

void CoreNetworkService::run()
{
    m_startEvent.set();
    // Waits without a time-out: an idle program's network thread does not wake at all.
    // Shutdown queues an item to end the wait.
    while (!m_stop) {
        Poco::AutoPtr<Poco::Notification> item(s_queue.waitDequeueNotification());
        // A waiting call can return null when the queue's waiters are woken without an item; going
        // round again rechecks m_stop.
        if (!item) continue;
        try {
            if (auto* work = dynamic_cast<System::MessageWorkNotification*>(item.get())) {
                // An encrypted send is a MessageWorkNotification too, so it has to be picked out
                // here before the general case would pass it to the operation table.
                if (auto* send = dynamic_cast<MessageEncryptionWorkNotification*>(work))
                    sendItem(*send);
                else
                    m_opProcessor.process(work->message(), false);
            } else if (auto* task = dynamic_cast<TaskNotification*>(item.get())) {
                // Its caller is released whatever the task let escape.
                struct Release {
                    // Released when this block is left, which is before publishHeld() below. A
                    // caller back from runOnNetworkThread() may therefore still find the earlier
                    // snapshot in heldLinks().
                    Poco::Event& done;
                    ~Release() { done.set(); }
                } release{task->done};
                task->task();
            } else {
                networkLogger().error("Unknown Work Notification");
            }
        } catch (const Orvane::Exception& e) {
            // Caught inside the loop, so a failing item costs only itself and the thread goes on
            // to the next.
            networkLogger().error("Network Service, Caught Orvane::Exception! " + e.message());
        } catch (...) {
            networkLogger().error("Network Service, Unhandled Exception! ignoring....");
        }
        // Runs after a failed item as well, since a handler may have changed the tables before it
        // threw.
        publishHeld();
    }
}

void CoreNetworkService::publishHeld()
{
    // Built anew from the three tables each time, so a peer that has left them all drops out
    // without being removed by name. A peer with only an echo or a seeking gets an entry whose
    // record fields keep their defaults.
    HeldLinks::Snapshot snapshot;
    snapshot.active = m_active;
    snapshot.own = m_peerID;
    for (const auto& entry : m_connections) {
        const ConnectionInfo& record = entry.second;
        HeldLinks::Peer& held = snapshot.peers[entry.first];
        held.record = record.getSessionID();
        held.token = record.getConnToken();
        held.keyed = record.isKeyExchanged();
        // Needs both facts: a record verified remotely but with no key exchanged is not proven,
        // while one with the key exchanged and only the remote side verified is.
        held.proven = held.keyed && record.isVerifiedRemote();
    }
    for (const auto& entry : m_echoes) {
        HeldLinks::Peer& held = snapshot.peers[entry.first];
        for (const Echo& echo : entry.second) held.echoed.push_back(echo.session);
    }
    for (const auto& entry : m_seeking) {
        // Sought until verified both ways: a verified record takes no echo any more.
        const ConnectionInfo* record = nullptr;
        auto found = m_connections.find(entry.first);
        if (found != m_connections.end()) record = &found->second;
        if (record && record->isKeyExchanged() && record->isVerified()) continue;
        snapshot.peers[entry.first].seeking = entry.second.session;
    }
    m_held->publish(snapshot);
}

void CoreNetworkService::post(const Data::MessagePtr& message)
{
    // The pointer is set by startup(), so nothing may post before that.
    m_dispatcher->postMessage(message);
}

void CoreNetworkService::onTimer(const void*, Data::MessagePtr& message)
{
    if (!fullRights(message)) {
        networkLogger().error("Network: Bad Authentication for Timer Message");
        return;
    }
    try {
        const std::string tag = PeerCrypto::rowText(*message, "TimerService", "Tag");
        if (tag == "1SEC") {
            // The throttle gets its tick before the drain of the same second. The true passed to
            // the drain marks its posts as the timer's, which postMessageItem() treats
            // differently. An exception in either step leaves tickHandshakes() to the next second.
            m_throttle.onTimer();
            drainThrottle(true);
            tickHandshakes();
        }
    } catch (const Poco::Exception& e) {
        networkLogger().error("Poco Exception in Orvane::Core::CoreNetworkService::onTimer" +
                              e.message());
    } catch (...) {
        networkLogger().error("Uncaught Exception in Orvane::Core::CoreNetworkService::onTimer");
    }
}

void CoreNetworkService::onEventNotification(const void*, Data::MessagePtr& message)
{
    if (!fullRights(message)) {
        networkLogger().error("Network: Bad Authentication for Event Notification");
        return;
    }
    const std::string event = PeerCrypto::rowText(*message, "EVENT", "EVENT_NAME");
    // Logging out and switching networking off share the teardown; only a log-out also forgets the
    // own id, the address book and the groups, which stay valid while the same profile remains
    // logged in.
    if (event == "BOOT_PROFILE_LOGOUT_EVENT" || event == "BOOT_NETWORK_DISABLE_EVENT") {
        // Cleared before the connections are ended, so whatever disconnectAll() sets off already
        // finds the service inactive.
        m_active = false;
        disconnectAll();
        m_lookedUp.clear();
        m_strangerLookups.clear();
        m_soughtAt.clear();
        m_throttle.clear();
        m_gate.clear();
        m_encryptionThread->clear();
        if (event == "BOOT_PROFILE_LOGOUT_EVENT") {
            m_peerID.clear();
            m_addressBook.clear();
            m_groupPeers.clear();
        }
    } else if (event == "BOOT_PROFILE_LOGIN_EVENT") {
        // Being active takes both a login and networking. If networking is off at login, the
        // enable event below activates the service later; if it is enabled with nobody logged in,
        // that event is ignored and this branch does it at login.
        if (m_environment->networkEnabled()) m_active = true;
        m_peerID = PeerCrypto::rowText(*message, "PROFILE", "PEERID");
        refreshGroupPeers();
        const unsigned int limit = m_environment->networkSpeedLimit();
        // Whole-number division, for the log only: a limit of 1500 is logged as 1 KB/s, while the
        // throttle gets 1500.
        networkLogger().trace("Setting Network Speed Limit : " + std::to_string(limit / 1000) +
                              " KB/s");
        m_throttle.setLimit(limit);
    } else if (event == "BOOT_NETWORK_ENABLE_EVENT") {
        if (m_environment->isProfileLoggedIn()) {
            m_active = true;
            // The enable event is not read for an id, so it comes from the environment; at login
            // it comes from the event's own PROFILE row.
            m_peerID = m_environment->ownPeerID().toString();
        }
    } else if (std::find(std::begin(kGroupEvents), std::end(kGroupEvents), event) !=
               std::end(kGroupEvents)) {
        refreshGroupPeers();
    } else {
        networkLogger().error("Unknown onEventNotification Command");
    }
}

bool CoreNetworkService::isGroupPeer(const std::string& peer) const
{
    // Passing the text through PeerID makes the search use the form PeerID writes, not the
    // caller's spelling.
    return m_groupPeers.contains(Data::PeerID(peer).toString());
}

void CoreNetworkService::refreshGroupPeers()
{
    // One reading waits behind the one under way at most: it reads every change before it
    // started, a log-out and log-in included, and stores what it read unless a log-out came
    // meanwhile.
    m_groupRefresher.submit("", "", [this](const std::atomic<bool>&) {
        // Must be taken before the members are read. Taken afterwards, a log-out during the
        // reading would go unnoticed and the previous profile's members would be stored.
        const std::uint64_t generation = m_groupPeers.generation();
        m_groupPeers.store(m_environment->groupPeers(), generation);
    });
}

void CoreNetworkService::onGetConnectionData(const void*, Data::MessagePtr& message)
{
    std::string body;
    // A refusal only changes the body: both branches go on to the reply below, since returning
    // early would leave the web thread waiting.
    if (!Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                                   AuthKey::AUTH_LOCATION_REMOTE)) {
        networkLogger().error(m_name + " : Failed Authentication for connectiondata");
        // The web thread waits for an answer: it gets the refusal.
        body = Util::HTTP::getXMLResult("AuthenticationFailed", false,
                                        Orvane::PoManager()->getTranslation("Bad Role"));
    } else {
        // The request being answered has already left the queue, so messagequeue counts only the
        // items behind it. Walking the connections needs no lock because this handler runs on the
        // network thread.
        std::ostringstream xml;
        xml << "<connectiondata><meta>"
            << "<outgoingtotal>" << s_outgoingTotal << "</outgoingtotal>"
            << "<incomingtotal>" << s_incomingTotal << "</incomingtotal>"
            << "<messagequeue>" << s_queue.size() << "</messagequeue>"
            << "<throttlequeuesize>" << m_throttle.getQueueSize() << "</throttlequeuesize>"
            << "<throttlequeuedataintransit>" << m_throttle.getDataInTransit()
            << "</throttlequeuedataintransit>"
            << "<throttlequeuetimerduration>" << m_throttle.getTimerDuration()
            << "</throttlequeuetimerduration>"
            << "</meta>";
        for (const auto& entry : m_connections) {
            const ConnectionInfo& record = entry.second;
            xml << "<connectionitem><master>" << (record.isMaster() ? 1 : 0) << "</master>"
                << "<connectionid>" << record.getOtherConnectionID() << "</connectionid>"
                << "<incomingdatatotal>" << record.getIncoming() << "</incomingdatatotal>"
                << "<outgoingdatatotal>" << record.getOutgoing() << "</outgoingdatatotal>"
                << "</connectionitem>";
        }
        xml << "</connectiondata>";
        body = xml.str();
    }
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    reply->setFromService(m_name);
    // The token copied from the request ties this reply to the web request that is waiting for it.
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
    // A refusal is sent with status 200 too, so a client has to read the XML to tell it from data.
    MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    post(reply);
}

void CoreNetworkService::onSetNetworkLimit(const void*, Data::MessagePtr& message)
{
    try {
        if (!fullRights(message)) {
            networkLogger().error(m_name + " : Failed Authentication for setnetworklimit");
            return;
        }
        // Read before anything is changed: if this throws, the handlers below log it and the
        // previous limit stays in force.
        const Poco::UInt32 limit = (*message)["Network"]["NetworkLimit"].getUInt32();
        // Zero stands for no limit and gets its own log line. A limit of 250000 is logged as 250
        // KB/s.
        if (limit != 0)
            networkLogger().trace("Setting Network Speed Limit : " + std::to_string(limit / 1000) +
                                  " KB/s");
        else
            networkLogger().information("Setting Unlimited Network Speed");
        m_throttle.setLimit(limit);
    } catch (const Poco::Exception& e) {
        networkLogger().error(
            "Poco Exception in Orvane::Core::CoreNetworkService::onSetNetworkLimit" + e.message());
    } catch (...) {
        networkLogger().error(
            "Uncaught Exception in Orvane::Core::CoreNetworkService::onSetNetworkLimit");
    }
}

}  // namespace Core
}  // namespace Orvane

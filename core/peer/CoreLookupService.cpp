// The lookup service's thread, its queue and datagram dispatch, the one-second tick with the
// heartbeat, the online state and the directory exchanges. The active peer cache and the send
// routing are in CoreLookupServiceRouting.cpp.

#include "CoreLookupService.h"

#include "CoreLookupProtocol.h"
#include "CoreNetworkService.h"
#include "LookupOpcode.h"
#include "PeerCrypto.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/StatsGroup.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/Logger.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/NetException.h>

#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& lookupServiceLogger() { return Poco::Logger::get("Lookup"); }

// The names of the statistics group's counters, by index.
const char* const kLookupCounterNames[CoreLookupService::STAT_COUNT] = {
    "Msg Bad Data",
    "TotalMessages",
    "UPDATERESP",
    "LOOKUPRESP",
    "FWDPINGRESP",
    "DOPING",
    "PING",
    "Unknown Operation",
    "Cache Hit",
    "Cache Miss",
    "Message Exipiry - Returned",
    "Message Exipiry - Failed",
    "Lookup HeartBeats",
    "SETAUTHTOKEN",
    "LOOKUPMANYRESP",
    "PEERVERIFYRESP"};

// The system events the service (and through it the network service) acts on.
const char* const kLookupEvents[] = {"BOOT_PROFILE_LOGIN_EVENT", "BOOT_PROFILE_LOGOUT_EVENT",
                                     "BOOT_NETWORK_ENABLE_EVENT", "BOOT_NETWORK_DISABLE_EVENT"};

const char* const kLookupTimer = "CLS1SEC";
// Heartbeat intervals are counted in ticks of the one-second timer, so 480 is eight minutes.
// updateResp() takes off 30 for a change of the public address while the heartbeat is adaptive:
// 480, 450, 420 and so on, reaching 60 after 14 changes and staying there.
const int kLookupDefaultHeartbeat = 480;
const int kLookupLowestHeartbeat = 60;
const int kLookupHeartbeatStep = 30;
// Upper limit of one idle wait in run(); the loop comes round at least this often even when
// nothing is queued and no datagram arrives.
const int kLookupIdleWaitMs = 1000;

// A task run on the lookup thread for runOnLookupThread.
class LookupTaskNotification : public Poco::Notification {
public:
    explicit LookupTaskNotification(const std::function<void()>& task) : task(task) {}
    std::function<void()> task;
    // Signalled by run() once the task has returned, or by shutdown() for a task that was still
    // queued. runOnLookupThread() waits for it, findPeer() does not.
    Poco::Event done;
};

// An exception's message, or its whole text when the message is empty.
std::string lookupExceptionText(const Poco::Exception& e)
{
    return e.message().empty() ? e.displayText() : e.message();
}

// True for a message that the local owner sent from inside the program; handleSystemEvent()
// refuses any other.
bool lookupFullRights(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                     Data::AuthKey::AUTH_ROLE_OWNER,
                                     Data::AuthKey::AUTH_LOCATION_LOCAL, "");
}

Poco::Timestamp::TimeDiff lookupSeconds(int seconds)
{
    // Widened before the multiplication, since the resolution is a million units a second: ten
    // heartbeats of 480 seconds are 4800 seconds or 4,800,000,000 units, more than a 32-bit int
    // can hold.
    return static_cast<Poco::Timestamp::TimeDiff>(seconds) * Poco::Timestamp::resolution();
}

}  // namespace

CoreLookupService::CoreLookupService(CoreNetworkService* network)
    : m_thread("Lookup"),
      m_startEvent(true),
      m_stop(false),
      m_name("lookupservice"),
      m_dispatcher(nullptr),
      m_networkService(network),
      m_environment(std::make_shared<LookupEnvironment>()),
      m_udpPort(0),
      m_online(false),
      m_networkEnabled(false),
      m_heartbeatMultiple(kLookupDefaultHeartbeat),
      m_heartbeatTicks(0),
      m_adaptiveHeartbeat(false),
      m_boundPort(0),
      m_receiveBuffer(kLookupMaxDatagram)
{
    m_adaptiveHeartbeat = m_environment->adaptiveHeartbeatSetting();
    // Silence from the directory is measured from here until the first response. Without a
    // starting value the first checks in processTimer() would see an endless silence.
    m_lastUpdateResponse = m_environment->now();
    lookupServiceLogger().information(
        "CoreLookupService : HeartBeat Multiple: " + std::to_string(m_heartbeatMultiple) +
        " Adaptive: " + (m_adaptiveHeartbeat ? "true" : "false"));
}

CoreLookupService::~CoreLookupService()
{
    // Covers an object destroyed while its thread still runs: the thread uses the members and has
    // to be joined before they go.
    if (m_started) {
        m_stop = true;
        m_wakeup.signal();
        m_thread.join();
        m_started = false;
    }
}

void CoreLookupService::setEnvironment(const std::shared_ptr<LookupEnvironment>& environment)
{
    // Repeats what the constructor derived from the environment it replaces. The time comes from
    // the environment too, so the last response has to be restamped on the new clock or the
    // differences in processTimer() would mix two clocks.
    m_environment = environment;
    m_adaptiveHeartbeat = m_environment->adaptiveHeartbeatSetting();
    m_lastUpdateResponse = m_environment->now();
}

bool CoreLookupService::init(const std::string&)
{
    // Has to run before startup(), whose thread binds this port. With the initial 0 the system
    // would pick a free port.
    m_udpPort = m_environment->udpPort();
    return true;
}

bool CoreLookupService::startup(System::MessageDispatcher* dispatcher)
{
    m_dispatcher = dispatcher;
    // The counters are created and named before the thread starts, because the thread counts from
    // its first datagram on. A name's position in the table is its Counter value, so the table and
    // the enumeration have to keep the same order.
    m_stats = std::make_shared<System::StatsGroup>("Lookup", dispatcher, 50, STAT_COUNT, 0, true);
    for (int i = 0; i < STAT_COUNT; ++i) m_stats->bindInt(kLookupCounterNames[i], i);
    m_stop = false;
    m_thread.start(*this);
    m_started = true;
    // Returns when the thread is running, which is before it has tried to open the socket; a port
    // that cannot be bound shows later, through the shutdown request in threadStartInit().
    m_startEvent.wait();
    // The service registers before it asks for events and ticks, since both come back addressed to
    // its name.
    registerWith(dispatcher);
    for (const char* event : kLookupEvents)
        m_dispatcher->postMessage(
            Util::MessageUtil::createNewEventNotifierSubscribeMessage(m_name, event));
    m_dispatcher->postMessage(
        Util::MessageUtil::createNewTimerStartMessage(m_name, kLookupTimer, 1000, -1));
    return true;
}

bool CoreLookupService::shutdown()
{
    lookupServiceLogger().trace("Shutdown CoreLookupService");
    // Nothing to stop or unregister when startup() was not called. The timer and the registration
    // go first, while the thread can still handle what is under way.
    if (m_dispatcher) {
        m_dispatcher->postMessage(
            Util::MessageUtil::createNewTimerStopMessage(m_name, kLookupTimer));
        unregisterFrom(m_dispatcher);
    }
    // Set before the signal, so that the woken thread finds it; with the order reversed it could
    // go back into another wait of up to a second.
    m_stop = true;
    m_wakeup.signal();
    if (m_started) {
        m_thread.join();
        m_started = false;
    }
    // Nothing queued now is handled; a caller waiting for a task of its own is released.
    for (;;) {
        // The thread has been joined by now, so this loop is the queue's only reader. Items other
        // than tasks are released unhandled.
        Poco::AutoPtr<Poco::Notification> left(m_queue.dequeueNotification());
        if (!left) break;
        if (auto* task = dynamic_cast<LookupTaskNotification*>(left.get())) task->done.set();
    }
    return true;
}

// This and the next three entry points may be called from other threads: they record the call for
// entries(), queue the work and return without waiting for the result.
void CoreLookupService::onMessage(const void*, Data::MessagePtr& message)
{
    keep({Entry::Message, message, false, SessionKeyInfoPtr(), Data::PeerID(), false});
    enqueue(new System::MessageWorkNotification(message));
}

void CoreLookupService::onConnectionStateMessage(bool connected, const Data::MessagePtr& event,
                                                 const SessionKeyInfoPtr& keyInfo)
{
    keep({Entry::ConnectionState, event, connected, keyInfo, Data::PeerID(), false});
    enqueue(new ConnectionStateNotification(connected, event, keyInfo));
}

void CoreLookupService::onVerifyPeerMessage(const Data::PeerID& peer, bool fresh)
{
    keep({Entry::VerifyPeer, Data::MessagePtr(), false, SessionKeyInfoPtr(), peer, fresh});
    enqueue(new VerifyPeerNotification(peer, fresh));
}

void CoreLookupService::findPeer(const Data::PeerID& peer)
{
    keep({Entry::FindPeer, Data::MessagePtr(), false, SessionKeyInfoPtr(), peer, false});
    // The active cache has no lock and belongs to the lookup thread, so the search runs there as a
    // task. The peer is captured by value because the caller's reference may be gone by then.
    enqueue(new LookupTaskNotification([this, peer] {
        // Nothing is done while the network is disabled, for an incomplete peer name, for this
        // peer itself or for a blocked one.
        if (!m_networkEnabled || peer.getBaseUser().empty() || peer.getDomainServer().empty() ||
            peer == m_peerId || m_environment->isPeerBlocked(peer))
            return;
        auto entry = m_activeCache.find(peer);
        if (entry == m_activeCache.end()) {
            // For an unknown peer the directory is asked to forward a ping, and an entry without a
            // URL is stored to mark the search. fwdPingResp() supplies the address when the answer
            // comes; a second findPeer() before that finds the empty URL and pings again.
            sendfwdping(peer, m_peerId);
            LookupPeerInfo fresh("", "", 0, 0);
            fresh.m_lastSent = now();
            m_activeCache.emplace(peer, fresh);
            return;
        }
        const LookupPeerInfo& info = entry->second;
        // A connected peer needs nothing more. One with a known URL is connected to directly,
        // without asking the directory.
        if (info.m_state == CACHE_CONNECTED) return;
        if (info.m_url.empty())
            sendfwdping(peer, m_peerId);
        else
            requestConnect(peer.toString(), info.m_url, info.m_host, info.m_ssl,
                           static_cast<int>(info.m_port));
    }));
}

void CoreLookupService::enqueue(Poco::Notification* item)
{
    // The queue takes over the caller's reference to the item. It is queued before the signal so
    // that the woken thread finds it.
    m_queue.enqueueNotification(item);
    m_wakeup.signal();
}

void CoreLookupService::runOnLookupThread(const std::function<void()>& task)
{
    // On the lookup thread itself the task has to run in place: queued, it would wait for a loop
    // that is waiting for it. Before startup() and after shutdown() there is no thread to run it,
    // so the caller does.
    if (!m_started || Poco::Thread::current() == &m_thread) {
        task();
        return;
    }
    Poco::AutoPtr<LookupTaskNotification> item(new LookupTaskNotification(task));
    // The queue gets a reference of its own. The caller keeps the other one, so the event it waits
    // on still exists after the loop has released the item.
    enqueue(item.duplicate());
    item->done.wait();
}

// The loop of the lookup thread. A turn handles at most one queued item and then at most one
// datagram, so neither a long queue nor a busy socket keeps the other waiting. An exception costs
// the current item; a datagram not yet read stays in the socket for the next turn.
void CoreLookupService::run()
{
    threadStartInit();
    while (!m_stop) {
        try {
            // Queued work first; otherwise one wait that a queued item or a readable datagram
            // ends, for at most a second.
            Poco::AutoPtr<Poco::Notification> item(m_queue.dequeueNotification());
            bool readable = false;
            if (!item) {
                // Without an open socket -1 is passed, and then a signal or the time limit ends
                // the wait.
                readable =
                    m_wakeup.wait(m_socketOpen ? m_socket.impl()->sockfd() : -1, kLookupIdleWaitMs);
                if (m_stop) break;
                // Still null when a datagram or the time limit ended the wait.
                item = m_queue.dequeueNotification();
            }
            if (item) {
                // The type of the item selects the handler; the handlers run here one at a time,
                // which is why the caches and the online state need no lock.
                if (auto* work = dynamic_cast<System::MessageWorkNotification*>(item.get())) {
                    handleMessageWorkNotification(work->message());
                } else if (auto* state = dynamic_cast<ConnectionStateNotification*>(item.get())) {
                    handleConnectionStateNotification(*state);
                } else if (auto* verify = dynamic_cast<VerifyPeerNotification*>(item.get())) {
                    handleVerifyPeerNotification(*verify);
                } else if (auto* task = dynamic_cast<LookupTaskNotification*>(item.get())) {
                    task->task();
                    task->done.set();
                } else {
                    lookupServiceLogger().error("CoreLookupService: Unknown Notification");
                }
            }
            // After a queued item readable is false although a datagram may be there;
            // handleRawPacket() then polls for itself.
            handleRawPacket(readable);
        } catch (const Poco::Exception& e) {
            lookupServiceLogger().error(
                "Orvane::Core::CoreLookupService::runPoco Exception caught : " + e.message());
        } catch (const Orvane::Exception& e) {
            lookupServiceLogger().error("Orvane::Core::CoreLookupService::runException caught : " +
                                        std::string(e.what()));
        } catch (...) {
            lookupServiceLogger().error(
                "Orvane::Core::CoreLookupService::runUnknown Exception caught : ");
        }
    }
    // Closed by the thread that used it, once the loop has ended, so no wait or read can be in
    // progress on it.
    if (m_socketOpen) {
        m_socket.close();
        m_socketOpen = false;
        m_boundPort = 0;
    }
}

// Signals startup(), works out the private address and opens the UDP socket. Without the socket
// the service cannot reach the directory, so a failure asks the application to shut down; until
// that happens the loop keeps serving its queue.
void CoreLookupService::threadStartInit()
{
    m_startEvent.set();
    try {
        m_privateAddress = Poco::Net::SocketAddress(m_environment->getCachedPrivateIP(),
                                                    static_cast<Poco::UInt16>(m_udpPort));
    } catch (const Poco::Exception&) {
        // An unusable private IP is not fatal: the empty address stands in until processTimer() or
        // updateResp() reads it again.
        m_privateAddress = Poco::Net::SocketAddress();
    }
    try {
        // The default IPAddress is the wildcard, so datagrams are received on all local
        // interfaces.
        const Poco::Net::SocketAddress bindAddress(Poco::Net::IPAddress(),
                                                   static_cast<Poco::UInt16>(m_udpPort));
        lookupServiceLogger().information("Starting UDP using " + bindAddress.host().toString() +
                                          ":" + std::to_string(m_udpPort));
        // Bound without address reuse, so a port already taken makes the bind throw instead of
        // being shared.
        m_socket.bind(bindAddress, false);
        m_socketOpen = true;
        // Asked from the socket because it differs from m_udpPort when that is 0 and the system
        // has chosen the port.
        m_boundPort = m_socket.address().port();
    } catch (const Poco::Exception& e) {
        lookupServiceLogger().error(
            "Network Service CoreLookupService:ThreadStart, Unhandled Exception opening UDP "
            "Port. Is Port in Use? " +
            e.displayText());
        m_environment->requestApplicationShutdown();
    } catch (...) {
        lookupServiceLogger().error(
            "Network Service, CoreLookupService::threadStartInit, Unhandled Exception! ");
        m_environment->requestApplicationShutdown();
    }
}

// Splits the messages between this service and the network service. Both share one stream, so the
// order in which messages were queued also holds for those that are passed on.
void CoreLookupService::handleMessageWorkNotification(Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    if (operation == "SEND") {
        handleSend(message);
    } else if (operation == "LOOKUP") {
        handleLookup(message);
    } else if (operation == "PEER_DISCONNECT") {
        handlePeerDisconnect(message);
    } else if (operation == "activecachedata") {
        handleGetActiveCacheData(message);
    } else if (operation == "SIGNALEVENT") {
        // Only a peer's disconnect is expected as a signal; the event name is in the row, not in
        // the operation.
        const std::string event =
            PeerCrypto::rowText(*message, "EventNotifierService", "EventName");
        if (event == "PEER_NETWORK_DISCONNECT")
            handleDisconnect(message);
        else
            lookupServiceLogger().error("CoreLookupService: Unknown SIGNAL Event " + event);
    } else if (operation == "BOOT_EVENT_NOTIFICATION") {
        handleSystemEvent(message);
    } else if (operation == "TIMER" && message->getToService() == m_name) {
        processTimer();
    } else {
        // Operations without a branch above go to the network service, and so does a TIMER message
        // addressed to another service's name.
        m_networkService->onPrivateMessage(message);
    }
}

// Applies log-in, log-out and the network switch here and passes the event on to the network
// service. The network counts as enabled when a profile is logged in and the network is switched
// on. The two events may come in either order, so each checks the other condition and the later
// one sets the flag.
void CoreLookupService::handleSystemEvent(Data::MessagePtr& message)
{
    if (!lookupFullRights(message)) {
        lookupServiceLogger().error("Lookup Service: Bad Authentication for Event Notification");
        return;
    }
    const std::string event = PeerCrypto::rowText(*message, "EVENT", "EVENT_NAME");
    if (event == "BOOT_PROFILE_LOGIN_EVENT") {
        if (m_environment->networkEnable()) m_networkEnabled = true;
        // The identity, the token and the directory's address are all in place before the network
        // service hears of the log-in and before the first update, which carries them.
        m_peerId = Data::PeerID(PeerCrypto::rowText(*message, "PROFILE", "PEERID"));
        m_authToken = m_environment->getConfigValue("LOOKUP", "AUTHTOKEN", "");
        updateCurrentDomainServerAddress();
        m_networkService->onPrivateMessage(message);
        if (m_networkEnabled) {
            // The update is sent twice because UDP gives no guarantee of delivery. Without a token
            // sendUpdate() sends nothing, and a second round would merely log the same error
            // again.
            for (int i = 0; i < 2; ++i) {
                lookupServiceLogger().trace("LKUP_UPDATE");
                sendUpdate(m_peerId, m_domainServerAddress);
                count(STAT_HEARTBEATS);
                if (m_authToken.empty()) break;
            }
        }
    } else if (event == "BOOT_NETWORK_ENABLE_EVENT") {
        if (m_environment->isProfileLoggedIn()) m_networkEnabled = true;
        m_networkService->onPrivateMessage(message);
        if (m_networkEnabled) {
            // Uses heartbeatUpdate(), which resolves the directory's name again: the address may
            // have changed while the network was off.
            for (int i = 0; i < 2; ++i) heartbeatUpdate();
        }
    } else if (event == "BOOT_PROFILE_LOGOUT_EVENT" || event == "BOOT_NETWORK_DISABLE_EVENT") {
        // Comes before the identity and the address are cleared, since the end update needs both.
        // Disabling the network keeps them, so that enabling it again can go on with the same
        // profile; logging out forgets them.
        processNetworkDisabled();
        m_networkService->onPrivateMessage(message);
        if (event == "BOOT_PROFILE_LOGOUT_EVENT") {
            m_peerId = Data::PeerID();
            m_domainServerAddress = Poco::Net::SocketAddress();
        }
    }
}

void CoreLookupService::handleConnectionStateNotification(ConnectionStateNotification& item)
{
    if (item.m_connected)
        handleConnect(item.m_message, item.m_keyInfo);
    else
        handleDisconnect(item.m_message);
}

// Obtains the seed and answer for a peer, from the installed verifier if there is one and
// otherwise from the cache or the directory.
void CoreLookupService::handleVerifyPeerNotification(VerifyPeerNotification& item)
{
    Verifier verifier;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock and called after its release, so a verifier that takes long or
        // calls setVerifier() blocks nobody.
        verifier = m_verifier;
    }
    if (!verifier) {
        // A fresh request drops the stored pair first; checkVerificationData() then finds nothing
        // and asks the directory.
        if (item.m_fresh) forgetVerification(item.m_peerId);
        checkVerificationData(item.m_peerId, true);
        return;
    }
    std::string seed, answer;
    // When the verifier returns false, nothing is sent for this peer.
    if (verifier(item.m_peerId, seed, answer))
        sendVerification(item.m_peerId.toString(), seed, answer);
}

// Reads one datagram, checks its frame (the eye catcher, then one byte of opcode) and calls the
// handler for the opcode. Exceptions stop here, so a datagram that cannot be processed costs no
// more than itself.
void CoreLookupService::handleRawPacket(bool readable)
{
    if (!m_socketOpen) return;
    try {
        // A poll of zero length, so an empty socket does not hold up the queue.
        if (!readable && !m_socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) return;
        Poco::Net::SocketAddress from;
        const int size = m_socket.receiveFrom(m_receiveBuffer.data(),
                                              static_cast<int>(m_receiveBuffer.size()), from);
        if (size <= 0) return;
        ++m_datagramsRead;
        // The packet borrows the receive buffer.
        Data::RawDataPtr packet(
            new Data::RawData(reinterpret_cast<const unsigned char*>(m_receiveBuffer.data()),
                              static_cast<Poco::UInt64>(size), false));
        // Anyone may send to the port: datagrams too short for a frame are counted and logged
        // at trace level only, so that they cannot fill the log.
        unsigned int eyeCatcher = 0;
        if (!packet->readData(eyeCatcher)) {
            count(STAT_BAD_DATA);
            lookupServiceLogger().trace("Bad Read from Data");
            return;
        }
        if (eyeCatcher != kLookupEyeCatcher) {
            count(STAT_BAD_DATA);
            lookupServiceLogger().trace("Bad EYE Catcher from Data");
            return;
        }
        unsigned char opcode = 0;
        if (!packet->readData(&opcode, 1)) {
            count(STAT_BAD_DATA);
            lookupServiceLogger().trace("Bad Read from Data");
            return;
        }
        // Counted after the frame has been accepted: a datagram counts either as bad data or in
        // this total, not in both. Unknown opcodes are part of the total.
        count(STAT_TOTAL_MESSAGES);
        switch (opcode) {
        case LKUP_UPDATERESP:
            lookupServiceLogger().trace("LKUP_UPDATERESP");
            count(STAT_UPDATERESP);
            updateResp(packet, from);
            break;
        case LKUP_LOOKUPRESP:
            lookupServiceLogger().trace("LKUP_LOOKUPRESP");
            count(STAT_LOOKUPRESP);
            lookupResp(packet, from);
            break;
        case LKUP_FWDPINGRESP:
            count(STAT_FWDPINGRESP);
            fwdPingResp(packet, from);
            break;
        // This opcode and LKUP_PING are counted and need no answer from here.
        case LKUP_DOPING:
            lookupServiceLogger().trace("LKUP_DOPING");
            count(STAT_DOPING);
            break;
        case LKUP_PING:
            lookupServiceLogger().trace("LKUP_PING");
            count(STAT_PING);
            break;
        case LKUP_SETAUTHTOKEN:
            lookupServiceLogger().trace("LKUP_SETAUTHTOKEN");
            count(STAT_SETAUTHTOKEN);
            setAuthToken(packet, from);
            break;
        case LKUP_LOOKUPMANYRESP:
            count(STAT_LOOKUPMANYRESP);
            lookupManyResp(packet, from);
            break;
        case LKUP_PEERVERIFYRESP:
            lookupServiceLogger().trace("LKUP_PEERVERIFYRESP");
            count(STAT_PEERVERIFYRESP);
            updatePeerVerificationInfo(packet, from);
            break;
        default:
            count(STAT_UNKNOWN_OPERATION);
            Poco::Logger::get("CoreLookupService").error("Unknown Operation");
            break;
        }
    } catch (const Poco::Exception& e) {
        // Stands before std::exception, from which Poco's exceptions derive; the other way round
        // this branch could not be reached.
        lookupServiceLogger().error("Exception processing Lookup message " + e.message());
    } catch (const std::exception& e) {
        lookupServiceLogger().error(std::string("Caught Unhandled std::exception.. Ignoring ") +
                                    e.what());
    } catch (...) {
        lookupServiceLogger().error("Caught Unhandled Exception.. Ignoring ");
    }
}

// Runs once a second. Waiting messages are aged even while the network is disabled; heartbeats and
// the check for a silent directory need it enabled.
void CoreLookupService::processTimer()
{
    ++m_heartbeatTicks;
    ageMessages();
    if (!m_networkEnabled) return;
    const unsigned int multiple = static_cast<unsigned int>(m_heartbeatMultiple);
    // The ticks also run while the network is disabled: enabled at tick 700 with an interval of
    // 480, the next timed heartbeat comes at tick 960. updateResp() keeps the interval at 60 or
    // more, so the divisor is not 0.
    if (m_heartbeatTicks % multiple == 0) {
        try {
            m_privateAddress = Poco::Net::SocketAddress(m_environment->getCachedPrivateIP(),
                                                        static_cast<Poco::UInt16>(m_udpPort));
        } catch (const Poco::Exception&) {
            m_privateAddress = Poco::Net::SocketAddress();
        }
        lookupServiceLogger().trace("LKUP_UPDATE");
        heartbeatUpdate();
        m_heartbeatTicks = 0;
        // After two intervals without a response, 960 seconds at 480, two more updates follow at
        // once, three in all for this heartbeat. One lost datagram then does not cost another
        // whole interval.
        if (now() - m_lastUpdateResponse >= lookupSeconds(2 * m_heartbeatMultiple)) {
            lookupServiceLogger().trace("LKUP_UPDATE REPEAT");
            heartbeatUpdate();
            heartbeatUpdate();
        }
    }
    // Ten intervals of silence, 80 minutes at 480, mean offline. The test of m_online makes this
    // one event per loss and not one a second.
    if (now() - m_lastUpdateResponse >= lookupSeconds(10 * m_heartbeatMultiple) && m_online) {
        sendNetworkOnlineEvent(false);
        lookupServiceLogger().warning("Unable to connect to LookupServer. NETWORK OFFLINE");
        m_online = false;
    }
}

void CoreLookupService::heartbeatUpdate()
{
    // The name is resolved before the update, so a directory that has moved is followed; if that
    // fails, the update goes to the address known before.
    updateCurrentDomainServerAddress();
    sendUpdate(m_peerId, m_domainServerAddress);
    count(STAT_HEARTBEATS);
}

// Posts the event and leaves m_online alone. Callers test the flag first and set it themselves,
// which is what keeps the event to real changes.
void CoreLookupService::sendNetworkOnlineEvent(bool online)
{
    m_dispatcher->postMessage(
        Util::MessageUtil::createNewEventMessage(online ? "NETWORK ONLINE" : "NETWORK OFFLINE"));
}

void CoreLookupService::updateCurrentDomainServerAddress()
{
    if (!m_online) {
        lookupServiceLogger().trace("+++++ Flushing DNS Cache ++++++++");
        // The resolver keeps no cache of its own here: re-reading its configuration is the flush.
        Poco::Net::DNS::reload();
    }
    try {
        // The peer's domain server text has to name host and port. Resolving may block the lookup
        // thread, and the assignment is not reached when it throws, so the old address stays.
        m_domainServerAddress = Poco::Net::SocketAddress(m_peerId.getDomainServer());
    } catch (const Poco::Exception& e) {
        lookupServiceLogger().error(
            "CoreLookupService: Unable to resolve DNS for DomainServer. Keeping Old Address: " +
            lookupExceptionText(e));
    }
}

// Signs off from the directory, reports the loss of the network and has all peer connections
// closed. It uses the peer ID and the directory's address, so callers clear those afterwards.
void CoreLookupService::processNetworkDisabled()
{
    m_pendingMessages.clear();
    sendEndUpdate(m_peerId, m_domainServerAddress);
    m_networkEnabled = false;
    // Tested after the end update, because a failed send there may already have reported offline
    // and cleared the flag.
    if (m_online) {
        sendNetworkOnlineEvent(false);
        m_online = false;
    }
    // The network service is called directly, and the passphrase in the row is its own, as in the
    // other requests this service makes of it.
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage(m_networkService->name(), "DISCONNECTALL");
    request->getVariantTable().addRow("Network");
    (*request)["Network"]["Passphrase"] = m_networkService->getPassPhrase();
    m_networkService->onPrivateMessage(request);
}

void CoreLookupService::checkAdaptiveHeartbeat()
{
    // Switches the adaptive heartbeat on for a logged-in profile that has a group of several
    // peers. Once it is on, this check leaves it on.
    if (!m_environment->isProfileLoggedIn() || m_adaptiveHeartbeat) return;
    if (m_environment->hasGroupOfSeveralPeers()) m_adaptiveHeartbeat = true;
}

void CoreLookupService::count(Counter counter)
{
    // Without statistics, which startup() creates, nothing is counted.
    if (m_stats) m_stats->incrementInt(counter);
}

// The exchanges.

void CoreLookupService::sendRawPacket(const Data::RawDataPtr& packet,
                                      const Poco::Net::SocketAddress& to)
{
    // No directory known (none resolved yet, or forgotten at log-out): nothing to send to,
    // which is no fault.
    if (to.toString() == Poco::Net::SocketAddress().toString()) {
        lookupServiceLogger().trace("Empty To Address in Send RawPacket. Dropping Packet!");
        return;
    }
    const int size = static_cast<int>(packet->getTotalBytes());
    const int sent = m_socket.sendTo(packet->getRawData(), size, to);
    // A datagram that was not sent whole is taken as a sign that the network is gone. The flag is
    // cleared, so further failures stay silent until updateResp() reports online again.
    if (sent < size && m_online) {
        sendNetworkOnlineEvent(false);
        lookupServiceLogger().warning("Unable to send data via UDP Socket. NETWORK OFFLINE");
        m_online = false;
    }
}

// For requests whose reply is checked: kind, peer, address and time are noted before sending, and
// replyExpected() compares a reply with them. Updates and plain pings go through sendRawPacket()
// and leave no such note.
void CoreLookupService::sendRequest(const Data::RawDataPtr& packet,
                                    const Poco::Net::SocketAddress& to,
                                    LookupReplyGate::Request kind, const std::string& peer)
{
    m_replyGate.sent(kind, peer, to, now());
    sendRawPacket(packet, to);
}

bool CoreLookupService::replyExpected(LookupReplyGate::Request kind, const std::string& peer,
                                      const Poco::Net::SocketAddress& from)
{
    // The reply has to match a request of the same kind for the same peer, and its sender the
    // address that was asked. The present time is passed as well, so the gate can judge the
    // request's age.
    if (m_replyGate.answers(kind, peer, from, now())) return true;
    lookupServiceLogger().trace("Dropping lookup reply from unexpected address " + from.toString());
    return false;
}

// Tells the directory where this peer can be reached: private address, relay, protocol and port.
// The private address is taken as it stands, which is why processTimer() refreshes it before a
// heartbeat.
void CoreLookupService::sendUpdate(const Data::PeerID& sender,
                                   const Poco::Net::SocketAddress& server)
{
    // An update without a token is not sent. handleSystemEvent() reads the token at log-in.
    if (m_authToken.empty()) {
        lookupServiceLogger().error("Empty AuthToken Skipping Update");
        return;
    }
    const int httpPort = m_environment->httpPort();
    const bool https = m_environment->isHTTPS();
    const bool relay = m_environment->relayEnable();
    const Poco::Net::SocketAddress relayAddress = m_environment->relayAddress();
    Data::RawDataPtr packet = CoreLookupProtocol::createUpdateMsg(
        sender, m_privateAddress, relay ? 1 : 0, relayAddress, https ? 1 : 0,
        static_cast<Poco::UInt32>(httpPort), 1, m_authToken);
    if (!packet) {
        lookupServiceLogger().error("Unable to create createUpdateMsg");
        return;
    }
    sendRawPacket(packet, server);
}

void CoreLookupService::sendEndUpdate(const Data::PeerID& sender,
                                      const Poco::Net::SocketAddress& server)
{
    Data::RawDataPtr packet = CoreLookupProtocol::createEndUpdateMsg(sender, m_authToken);
    if (!packet) {
        lookupServiceLogger().error("Unable to create EndUpdateMsg");
        return;
    }
    sendRawPacket(packet, server);
}

// Asks the directory of the target, not our own, to pass a ping on to it; the reply arrives in
// fwdPingResp().
void CoreLookupService::sendfwdping(const Data::PeerID& target, const Data::PeerID& sender)
{
    lookupServiceLogger().trace("FWDPING");
    Data::RawDataPtr packet = CoreLookupProtocol::createFwdPing(target, sender, m_privateAddress);
    if (!packet) {
        lookupServiceLogger().error("Unable to create createFwdPing");
        return;
    }
    // Resolving the target's server may throw. It is caught here, so a name that cannot be
    // resolved does not stop findPeer() from storing its entry.
    try {
        const Poco::Net::SocketAddress to(target.getDomainServer());
        // The peer's text is the key in the reply gate; fwdPingResp() has to build it the same
        // way, with toString().
        sendRequest(packet, to, LookupReplyGate::Request::FwdPing, target.toString());
    } catch (const Poco::Exception& e) {
        lookupServiceLogger().error(lookupExceptionText(e));
    }
}

void CoreLookupService::sendping(const Data::PeerID& first, const Data::PeerID& second,
                                 const Poco::Net::SocketAddress& to)
{
    Data::RawDataPtr packet = CoreLookupProtocol::createPing(first, second);
    if (!packet) {
        lookupServiceLogger().error("Unable to create createPing");
        return;
    }
    lookupServiceLogger().trace("PING  " + to.toString() + " PeerID: " + first.toString());
    sendRawPacket(packet, to);
}

// Has the network service close the connection to one peer, after the directory has reported that
// peer offline.
void CoreLookupService::sendDisconnect(const std::string& peer)
{
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage(m_networkService->name(), "DISCONNECT");
    request->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*request)["Network"];
    row["PeerID"] = peer;
    row["Passphrase"] = m_networkService->getPassPhrase();
    m_networkService->onPrivateMessage(request);
}

void CoreLookupService::updateResp(const Data::RawDataPtr& packet,
                                   const Poco::Net::SocketAddress& from)
{
    // Updates are not noted in the reply gate, so the sender is compared with the directory's
    // present address. A response from an address used before the last resolution is dropped.
    if (!(from == m_domainServerAddress)) {
        lookupServiceLogger().trace("Dropping lookup reply from unexpected address " +
                                    from.toString());
        return;
    }
    Poco::UInt8 status = 0;
    Poco::Net::SocketAddress publicAddress;
    if (!CoreLookupProtocol::readUpdateResp(packet, status, publicAddress)) {
        lookupServiceLogger().error("Bad Read from Data for Update Resp");
        return;
    }
    if (status != 1) {
        lookupServiceLogger().error("LKUP_UPDATE status FAILED!");
        return;
    }
    lookupServiceLogger().trace("Update Response Public IP: " + publicAddress.toString());
    m_publicAddress = publicAddress;
    const std::string ip = m_publicAddress.host().toString();
    Data::MessagePtr update =
        Util::MessageUtil::createNewMessage(m_networkService->name(), "UPDATE_PUBLICIP");
    update->getVariantTable().addRow("Network");
    (*update)["Network"]["IP"] = ip;
    m_networkService->onPrivateMessage(update);
    m_environment->updateCachedPublicIP(ip);
    // Both limits for silence in processTimer() count from this moment, and a response with a
    // failed status does not get this far.
    m_lastUpdateResponse = now();
    // The first response after being offline reports online and stops there: an address that
    // changed in the meantime does not shorten the heartbeat.
    if (!m_online) {
        sendNetworkOnlineEvent(true);
        // The branch below compares host and port together, so a new public port at the same IP is
        // a change too.
        m_online = true;
    } else if (m_publicAddress.toString() != m_lastPublicAddress.toString()) {
        // A change while online suggests that the mapping did not last from one heartbeat to the
        // next, so an adaptive heartbeat gets shorter by 30: 480 becomes 450, 90 becomes 60, and
        // 60 stays 60.
        checkAdaptiveHeartbeat();
        if (m_adaptiveHeartbeat)
            m_heartbeatMultiple =
                std::max(kLookupLowestHeartbeat, m_heartbeatMultiple - kLookupHeartbeatStep);
        lookupServiceLogger().trace(
            "Public IP has Changed from: " + m_lastPublicAddress.toString() + " to " +
            m_publicAddress.toString() +
            " Using Keepalive Counter: " + std::to_string(m_heartbeatMultiple) +
            " Adaptive: " + (m_adaptiveHeartbeat ? "true" : "false"));
        // The private address may have changed along with the public one, so it is read again for
        // the next update.
        m_environment->updateCachedPrivateIP();
        try {
            m_privateAddress = Poco::Net::SocketAddress(m_environment->getCachedPrivateIP(),
                                                        static_cast<Poco::UInt16>(m_udpPort));
        } catch (const Poco::Exception&) {
            m_privateAddress = Poco::Net::SocketAddress();
        }
    }
    // Stored after the comparison above, which needs the previous value.
    m_lastPublicAddress = m_publicAddress;
}

void CoreLookupService::postLookupEvent(bool online, const Data::PeerID& peer, bool withUsePublic,
                                        const Poco::Net::SocketAddress& peerPublic)
{
    Data::MessagePtr event = Util::MessageUtil::createNewEventMessage(
        online ? "PEER_LOOKUP_ONLINE" : "PEER_LOOKUP_OFFLINE");
    event->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*event)["Network"];
    row["PeerID"] = peer.toString();
    // 0 when the peer has the same public host as this computer, so that its private address is
    // the one to use, and 1 otherwise; ports are not compared. Callers without an address for the
    // peer leave the column out.
    if (withUsePublic) row["USE_PUBLIC"] = peerPublic.host() == m_publicAddress.host() ? 0 : 1;
    m_dispatcher->postMessage(event);
}

void CoreLookupService::lookupResp(const Data::RawDataPtr& packet,
                                   const Poco::Net::SocketAddress& from)
{
    // Lookup requests are noted without a peer, as one reply may cover many, so the sender can be
    // checked before anything is read.
    if (!replyExpected(LookupReplyGate::Request::Lookup, "", from)) return;
    Poco::UInt8 status = 0;
    Data::PeerID peer;
    Poco::Net::SocketAddress publicAddress;
    if (!CoreLookupProtocol::readLookupResp(packet, status, peer, publicAddress)) {
        lookupServiceLogger().error("Bad Read from Data from Lookup Resp");
        return;
    }
    // Status 1 means online and any other value offline. This reply leads to an event alone and
    // does not touch the cache or the connections.
    postLookupEvent(status == 1, peer, true, publicAddress);
}

void CoreLookupService::lookupManyResp(const Data::RawDataPtr& packet,
                                       const Poco::Net::SocketAddress& from)
{
    if (!replyExpected(LookupReplyGate::Request::Lookup, "", from)) return;
    std::vector<PeerLookupStatus> peers;
    if (!CoreLookupProtocol::readLookupManyResp(packet, peers)) {
        lookupServiceLogger().error("Bad Read from Data from Lookup Many Resp");
        return;
    }
    std::string line = "LKUP_LOOKUPMANYRESP ";
    for (const PeerLookupStatus& entry : peers) {
        const bool online = entry.status == 1;
        // A peer that has gone offline loses its cached address, its connection and the messages
        // waiting for it. This comes before the event, so listeners are told when the cleaning up
        // is done.
        if (!online) {
            m_activeCache.erase(entry.peer);
            sendDisconnect(entry.peer.toString());
            removePeerMessages(entry.peer);
        }
        postLookupEvent(online, entry.peer, false, Poco::Net::SocketAddress());
        line += entry.peer.toString() + ":" + (online ? "1 " : "0 ");
    }
    lookupServiceLogger().trace(line);
}

// Takes the directory's answer to a forwarded ping and derives the URL under which the peer can be
// reached. Status 0 clears away what is held for the peer; any other value ends in an entry in the
// active cache, unless the peer's public IP is blocked.
void CoreLookupService::fwdPingResp(const Data::RawDataPtr& packet,
                                    const Poco::Net::SocketAddress& from)
{
    Poco::UInt8 status = 0, relayFlag = 0, httpsFlag = 0;
    Data::PeerID peer;
    Poco::Net::SocketAddress publicAddress, privateAddress, relayAddress;
    Poco::UInt32 httpPort = 0;
    if (!CoreLookupProtocol::readFwdPingResp(packet, status, peer, publicAddress, privateAddress,
                                             relayFlag, relayAddress, httpsFlag, httpPort)) {
        lookupServiceLogger().error("Bad Read from Data");
        return;
    }
    // The gate needs the peer's name, so the packet has to be read first; nothing has been changed
    // by then.
    if (!replyExpected(LookupReplyGate::Request::FwdPing, peer.toString(), from)) return;
    if (status == 0) {
        lookupServiceLogger().trace("LKUP_FWDPINGRESP " + peer.toString() +
                                    " not online, nothing to do");
        m_activeCache.erase(peer);
        sendDisconnect(peer.toString());
        removePeerMessages(peer);
        postLookupEvent(false, peer, false, Poco::Net::SocketAddress());
        return;
    }
    // Posted when the environment does not yet have the peer as online, so repeated pings raise no
    // repeated events. A blocked IP is refused after this point, so the event is posted for such a
    // peer as well.
    if (!m_environment->getPeerOnline(peer)) postLookupEvent(true, peer, true, publicAddress);
    const Poco::Net::IPAddress publicIP = publicAddress.host();
    if (m_environment->isIPBlocked(publicIP)) {
        lookupServiceLogger().warning("doPing recvd with blocked IPAddress. Ignoring: " +
                                      publicIP.toString());
        return;
    }
    const std::string scheme = httpsFlag ? "https://" : "http://";
    if (publicIP == m_publicAddress.host()) {
        // Both computers are behind the same public address: the peer's own network address.
        const std::string host = privateAddress.host().toString();
        addPeerToActiveCache(peer, privateAddress, scheme + host + ":" + std::to_string(httpPort),
                             host, httpsFlag, httpPort);
        return;
    }
    // The host name is made of user and domain: user a in domain b.c gives a.b.c. With a relay the
    // URL is plain HTTP on port 80, whatever protocol and port the peer itself reported.
    const std::string host = peer.getUser() + "." + peer.getDomain();
    if (relayFlag)
        addPeerToActiveCache(peer, publicAddress, "http://" + host, host, 0, 80);
    else
        addPeerToActiveCache(peer, publicAddress, scheme + host + ":" + std::to_string(httpPort),
                             host, httpsFlag, httpPort);
}

void CoreLookupService::setAuthToken(const Data::RawDataPtr&, const Poco::Net::SocketAddress&)
{
    // The datagram changes nothing: the token in use is the one read from the configuration at
    // log-in.
    lookupServiceLogger().error("Invalid SetAuthToken Message");
}

void CoreLookupService::doPing(const Data::RawDataPtr&) {}

void CoreLookupService::ping(const Data::RawDataPtr&, const Poco::Net::SocketAddress&) {}

// Serves a verification from the stored pair or asks the peer's directory for it. notify matters
// for a stored pair alone: a requested one is passed on by updatePeerVerificationInfo() when the
// reply arrives, whatever was given here.
void CoreLookupService::checkVerificationData(const Data::PeerID& peer, bool notify)
{
    // The directory's address comes from the peer's name, so without a domain server there is
    // nobody to ask.
    if (peer.getBaseUser().empty() || peer.getDomainServer().empty()) {
        lookupServiceLogger().error(
            "Bad PeerID in Orvane::Core::CoreLookupService::checkVerificationData");
        return;
    }
    const auto found = m_verificationCache.find(peer);
    if (found != m_verificationCache.end()) {
        if (notify)
            sendVerification(peer.toString(), found->second.getSeed(), found->second.getAnswer());
        return;
    }
    Data::RawDataPtr packet = CoreLookupProtocol::createPeerVerify(peer, m_peerId);
    if (!packet) {
        lookupServiceLogger().error("Unable to create createPeerVerify");
        return;
    }
    lookupServiceLogger().trace("LKUP_PEERVERIFY " + peer.toString());
    try {
        const Poco::Net::SocketAddress to(peer.getDomainServer());
        // The peer's text noted here has to match the one in the reply.
        sendRequest(packet, to, LookupReplyGate::Request::PeerVerify, peer.toString());
    } catch (const Poco::Exception& e) {
        lookupServiceLogger().error(lookupExceptionText(e));
    }
}

void CoreLookupService::updatePeerVerificationInfo(const Data::RawDataPtr& packet,
                                                   const Poco::Net::SocketAddress& from)
{
    Data::PeerID peer, requester;
    Poco::UInt8 status = 0;
    std::string seed, answer;
    if (!CoreLookupProtocol::readPeerVerifyResp(packet, peer, requester, status, seed, answer)) {
        lookupServiceLogger().error("Bad Read from peerVerifyResp Data");
        return;
    }
    // Checked right after reading, before the status or the pair is looked at, so an unexpected
    // datagram is logged at trace level by the gate and not as an error.
    if (!replyExpected(LookupReplyGate::Request::PeerVerify, peer.toString(), from)) return;
    if (status == 0) {
        lookupServiceLogger().error("Invalid status in peerVerifyResp data");
        return;
    }
    // The reply repeats who asked. After a change of profile, an answer meant for the previous
    // identity ends here.
    if (!(requester == m_peerId)) {
        lookupServiceLogger().error("Invalid from PeerID in peerVerifyResp data");
        return;
    }
    // Half a pair is of no use, and once stored it would be served for this peer until it is
    // forgotten.
    if (seed.empty() || answer.empty()) {
        lookupServiceLogger().error("Invalid seed or answer in peerVerifyResp data");
        return;
    }
    // Within one connection the pair stored first serves every verification of the peer.
    const auto stored = m_verificationCache.emplace(peer, PeerVerificationInfo(seed, answer)).first;
    sendVerification(peer.toString(), stored->second.getSeed(), stored->second.getAnswer());
}

void CoreLookupService::forgetVerification(const Data::PeerID& peer)
{
    // The next check for this peer finds no pair and goes to the directory; forgetting an unknown
    // peer does nothing.
    m_verificationCache.erase(peer);
}

// What tests and benchmarks use.

const PeerVerificationInfo* CoreLookupService::verificationOf(const Data::PeerID& peer) const
{
    // The pointer leads into the cache itself and is valid until the entry is forgotten. The cache
    // has no lock and is changed on the lookup thread.
    const auto found = m_verificationCache.find(peer);
    return found == m_verificationCache.end() ? nullptr : &found->second;
}

void CoreLookupService::publishStatistics()
{
    if (m_stats) m_stats->sendUpdate();
}

void CoreLookupService::setVerifier(const Verifier& verifier)
{
    // Pairs with the copy taken in handleVerifyPeerNotification(): a verification already under
    // way finishes with the verifier it copied. An empty function brings back the way through
    // cache and directory.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_verifier = verifier;
}

// Asks the network service to connect to a peer whose address is already known. This runs on the
// calling thread and returns no result; the outcome comes back as a connection state item.
void CoreLookupService::requestConnect(const std::string& peer, const std::string& url,
                                       const std::string& host, int ssl, int port)
{
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage(m_networkService->name(), "CONNECT");
    request->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*request)["Network"];
    row["Passphrase"] = m_networkService->getPassPhrase();
    row["PEER"] = peer;
    row["URL"] = url;
    row["HOST"] = host;
    row["SSL"] = ssl;
    row["PORT"] = port;
    m_networkService->onPrivateMessage(request);
}

// Both sources of a pair, the verifier and the directory, end here, so the network service sees
// the same request from either.
void CoreLookupService::sendVerification(const std::string& peer, const std::string& seed,
                                         const std::string& answer)
{
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage(m_networkService->name(), "VERIFYPEERINFO");
    request->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*request)["Network"];
    row["Passphrase"] = m_networkService->getPassPhrase();
    row["VerifyPeerInfoID"] = peer;
    row["VerifyPeerInfoSeed"] = seed;
    row["VerifyPeerInfoAnswer"] = answer;
    m_networkService->onPrivateMessage(request);
}

void CoreLookupService::keepEntries(bool keepThem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Switching it off stops the recording but leaves what was recorded; clearEntries() removes
    // that.
    m_keepEntries = keepThem;
}

std::vector<CoreLookupService::Entry> CoreLookupService::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy made under the lock, because other threads may add entries while the caller reads.
    return m_entries;
}

void CoreLookupService::clearEntries()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::string CoreLookupService::passPhrase() const { return m_networkService->getPassPhrase(); }

void CoreLookupService::keep(const Entry& entry)
{
    // Called on the threads that queue the work, hence the lock around both the switch and the
    // list.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keepEntries) m_entries.push_back(entry);
}

}  // namespace Core
}  // namespace Orvane

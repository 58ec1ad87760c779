/*
 * Runs two worker threads, one behind the other, for the messages exchanged with peers. The first
 * takes outgoing messages, received bodies and ended connections from one queue; a sealed message
 * moves on to a second queue, whose own thread adds the connection encryption and gives the result
 * to the network service. With a single consumer per queue, outgoing messages keep their order.
 * The authentication manager, the attempts tracker and the replay window are used by the first
 * thread alone and need no lock, so other threads reach the window through a queued item or a
 * flag.
 */
#include "CoreEncryptionThread.h"

#include "ConnectionInfo.h"
#include "CoreNetworkService.h"
#include "MessageDecryptionWorkNotification.h"
#include "MessageEncryptionWorkNotification.h"
#include "NetworkEnvironment.h"
#include "ReceivedMessageOpener.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/message/Exceptions.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

namespace {

const char* const kWhere = "Orvane::Core::CoreEncryptionThread::run";

Poco::Logger& threadLogger() { return Poco::Logger::get("Encryption"); }

// Logs what escaped the handling of one item, in the three forms of the thread.
void logCaught()
{
    // Has to be called from inside a catch block: the bare throw raises the current exception
    // again so that it can be sorted by type here. With no exception in flight it would end the
    // program.
    try {
        throw;
    } catch (const Poco::Exception& e) {
        threadLogger().error(std::string(kWhere) + "Poco Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        threadLogger().error(std::string(kWhere) + "Exception caught : " + e.message());
    } catch (...) {
        threadLogger().error(std::string(kWhere) + "Unknown Exception caught : ");
    }
}

// The end of a connection: its replay window goes.
class ConnectionEndedNotification : public Poco::Notification {
public:
    explicit ConnectionEndedNotification(const std::string& connection) : connection(connection) {}
    const std::string connection;
};

// A received body waiting to be opened: its bytes count as waiting until the item is gone,
// opened or dropped.
class WaitingBody : public MessageDecryptionWorkNotification {
public:
    WaitingBody(const Data::RawDataPtr& data, const SessionKeyInfoPtr& keyInfo,
                const std::string& peer, std::atomic<Poco::UInt64>& waiting)
        : MessageDecryptionWorkNotification(data, keyInfo, peer, peer),
          m_bytes(data ? data->getTotalBytes() : 0),
          m_waiting(waiting)
    {
        // The size is read once and the same number is taken off in the destructor, so the counter
        // balances even if the body changes while it is opened. A null body counts as 0.
        m_waiting += m_bytes;
    }
    ~WaitingBody() override { m_waiting -= m_bytes; }

private:
    const Poco::UInt64 m_bytes;
    std::atomic<Poco::UInt64>& m_waiting;
};

}  // namespace

CoreEncryptionThread::CoreEncryptionThread(CoreNetworkService* networkService)
    : m_thread("Encryption"),
      m_connectionThread("Connection Encryption"),
      m_connectionStage(*this, &CoreEncryptionThread::runConnectionStage),
      m_startEvent(true),
      m_connectionStartEvent(true),
      m_authManager(new CoreMessageAuthManager(networkService->profile())),
      m_networkService(networkService),
      m_stop(false),
      m_dispatcher(nullptr),
      m_attempts(5, 60, 600)
{
}

CoreEncryptionThread::~CoreEncryptionThread() = default;

bool CoreEncryptionThread::startup(System::MessageDispatcher* dispatcher)
{
    // Both are set before the threads start: open() needs the dispatcher, and a stop flag left
    // over from an earlier shutdown() would end the loops at once.
    m_dispatcher = dispatcher;
    m_stop = false;
    m_thread.start(*this);
    m_connectionThread.start(m_connectionStage);
    m_started = true;
    // The events reset themselves when waited for, so a later startup() waits for its own threads
    // and not for a stale signal.
    m_startEvent.wait();
    m_connectionStartEvent.wait();
    return true;
}

bool CoreEncryptionThread::shutdown()
{
    threadLogger().trace("Shutdown Encryption Thread");
    // The flag goes up before the wake-up items are queued. In the other order a thread could take
    // its item, find the flag still down, match no type and wait again, and the join would hang.
    m_stop = true;
    // Queued rather than signalled: a wake-up the thread is not yet waiting for would be lost.
    if (m_started) {
        m_queue.enqueueUrgentNotification(new Poco::Notification);
        m_connectionQueue.enqueueUrgentNotification(new Poco::Notification);
    }
    // Joined whenever they were started: a thread that has just left its loop no longer counts
    // as running, yet still uses the thread object.
    if (m_started) {
        m_thread.join();
        m_connectionThread.join();
        m_started = false;
    }
    return true;
}

void CoreEncryptionThread::onEncryptionMessage(const Data::MessagePtr& message,
                                               const SessionKeyInfoPtr& keyInfo,
                                               const std::string& peer, const std::string& url,
                                               const std::string& host, unsigned char ssl,
                                               unsigned int port, int channel)
{
    m_queue.enqueueNotification(new MessageEncryptionWorkNotification(message, keyInfo, peer, url,
                                                                      host, ssl, port, channel));
}

void CoreEncryptionThread::onDecryptionMessage(const Data::RawDataPtr& data,
                                               const SessionKeyInfoPtr& keyInfo,
                                               const std::string& peerText, const std::string& peer)
{
    (void)peerText;
    m_queue.enqueueNotification(new WaitingBody(data, keyInfo, peer, m_waitingBytes));
}

void CoreEncryptionThread::onConnectionEnded(const std::string& peer, const std::string& sessionID)
{
    // The window is not touched here: bodies queued earlier for this connection still have to be
    // checked against it.
    m_queue.enqueueNotification(
        new ConnectionEndedNotification(ReceivedMessageOpener::windowKey(peer, sessionID)));
}

void CoreEncryptionThread::clear()
{
    m_queue.clear();
    m_connectionQueue.clear();
    // Raised for the encryption thread, which may be using the window at this moment; it does the
    // clearing itself before it handles its next item.
    m_forgetAll = true;
}

void CoreEncryptionThread::run()
{
    m_startEvent.set();
    while (!m_stop) {
        Poco::AutoPtr<Poco::Notification> item(m_queue.waitDequeueNotification());
        // An item taken after the stop flag went up is released unhandled.
        if (!item || m_stop) break;
        // Reading and resetting in one step keeps a clear() that arrives at the same moment from
        // being lost.
        if (m_forgetAll.exchange(false)) m_window.clear();
        // Either way one message is dropped and the thread goes on.
        try {
            if (auto* out = dynamic_cast<MessageEncryptionWorkNotification*>(item.get()))
                seal(*out);
            else if (auto* in = dynamic_cast<MessageDecryptionWorkNotification*>(item.get()))
                open(*in);
            else if (auto* ended = dynamic_cast<ConnectionEndedNotification*>(item.get()))
                m_window.forget(ended->connection);
        } catch (...) {
            logCaught();
        }
    }
    threadLogger().warning(" Exiting EncryptionThread ");
}

void CoreEncryptionThread::seal(MessageEncryptionWorkNotification& item)
{
    // A message that cannot be authenticated ends here. Otherwise its flattened bytes become the
    // raw data of a fresh carrier, which is what the connection stage encrypts; the key info and
    // the destination travel along unchanged.
    Data::MessagePtr sealed;
    if (!m_authManager->createAuthMessage(item.message(), sealed, item.m_keyInfo->getKeyText()))
        return;
    Data::MessagePtr carrier(new Data::Message());
    Data::RawDataPtr flat;
    sealed->flatten(flat);
    carrier->setRawData(flat);
    m_connectionQueue.enqueueNotification(new MessageEncryptionWorkNotification(
        carrier, item.m_keyInfo, item.m_peer, item.m_url, item.m_host, item.m_ssl, item.m_port,
        item.m_channel));
}

void CoreEncryptionThread::runConnectionStage()
{
    m_connectionStartEvent.set();
    while (!m_stop) {
        Poco::AutoPtr<Poco::Notification> item(m_connectionQueue.waitDequeueNotification());
        if (!item || m_stop) break;
        try {
            if (auto* out = dynamic_cast<MessageEncryptionWorkNotification*>(item.get()))
                sealForConnection(*out);
        } catch (...) {
            logCaught();
        }
    }
}

void CoreEncryptionThread::sealForConnection(MessageEncryptionWorkNotification& item)
{
    const Data::MessagePtr& carrier = item.message();
    // On failure nothing is handed over, so a carrier without its connection encryption does not
    // leave this thread.
    if (!ConnectionInfo::encryptMessageDH(carrier, item.m_keyInfo)) {
        threadLogger().error("encryptMessageDH Failed " + item.m_peer);
        return;
    }
    m_networkService->onSendEncryptedMessage(carrier, item.m_keyInfo, item.m_peer, item.m_url,
                                             item.m_host, item.m_ssl, item.m_port, item.m_channel);
}

void CoreEncryptionThread::open(MessageDecryptionWorkNotification& item)
{
    const NetworkEnvironment& environment = m_networkService->environment();
    // The opener lives for one body, but it works on the members for attempts and received IVs, so
    // repeats are recognised from one body to the next.
    ReceivedMessageOpener opener(*m_authManager, m_attempts, m_window);
    Data::MessagePtr message =
        opener.open(*item.m_data, item.m_keyInfo, item.m_peer, environment.ownPeerID().toString(),
                    [&](const Data::PeerID& peer) { return environment.isPeerBlocked(peer); });
    // A null result means that the body was refused, and nothing is posted.
    if (message) m_dispatcher->postMessage(message);
}

}  // namespace Core
}  // namespace Orvane

#pragma once
// CoreEncryptionThread: seals outgoing peer messages and opens received ones on threads of
// its own.

#include "CoreMessageAuthManager.h"
#include "ReceivedIVWindow.h"
#include "SessionKeyInfo.h"
#include "orvane/message/Message.h"
#include "orvane/message/RawData.h"
#include "orvane/util/AttemptsTracker.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>

#include <atomic>
#include <memory>
#include <string>

namespace Orvane {
namespace System {
class MessageDispatcher;
}
namespace Core {

class CoreNetworkService;

/// The thread "Encryption" and the thread "Connection Encryption" behind it. An outgoing
/// "SEND" wrapper gets its authentication row and its role's inner encryption on the first,
/// then the connection encryption on the second, and goes back to the network service for
/// posting: the two passes of consecutive messages run side by side, and every message
/// reaches the network service in the order it was queued. A received body loses the
/// connection encryption, is authenticated, checked against repeats and the peer rules
/// (ReceivedMessageOpener) and posted to the dispatcher, which hands it to the local service
/// it names, all on the first thread. Every failure drops that one message after its log line
/// (logger "Encryption"). Other threads only enqueue.
class CoreEncryptionThread : public Poco::Runnable {
public:
    /// `networkService` owns the thread and outlives it; its profile and environment answer
    /// the authentication's and the peer rules' questions.
    explicit CoreEncryptionThread(CoreNetworkService* networkService);
    ~CoreEncryptionThread() override;
    CoreEncryptionThread(const CoreEncryptionThread&) = delete;
    CoreEncryptionThread& operator=(const CoreEncryptionThread&) = delete;

    /// Starts the threads and returns once they run. True.
    bool startup(System::MessageDispatcher* dispatcher);
    /// Stops the threads, even while their queues are empty; items still queued are not
    /// handled. True.
    bool shutdown();

    /// Queues an outgoing message with where it goes.
    void onEncryptionMessage(const Data::MessagePtr& message, const SessionKeyInfoPtr& keyInfo,
                             const std::string& peer, const std::string& url,
                             const std::string& host, unsigned char ssl, unsigned int port,
                             int channel);
    /// Queues a received body of the connection to `peer` (the second text); its bytes count
    /// in waitingBytes() until it is opened or dropped.
    void onDecryptionMessage(const Data::RawDataPtr& data, const SessionKeyInfoPtr& keyInfo,
                             const std::string& peerText, const std::string& peer);
    /// Forgets, in turn after what is queued, the IVs received on the connection to `peer`
    /// with that session id: the connection has ended.
    void onConnectionEnded(const std::string& peer, const std::string& sessionID);
    /// Drops every queued item; every connection's IVs are forgotten before the next item.
    void clear();
    /// The number of queued items, those waiting for the connection encryption included.
    int queued() const { return m_queue.size() + m_connectionQueue.size(); }
    /// The bytes of the received bodies waiting to be opened.
    Poco::UInt64 waitingBytes() const { return m_waitingBytes; }

    void run() override;

private:
    void seal(class MessageEncryptionWorkNotification& item);
    void sealForConnection(class MessageEncryptionWorkNotification& item);
    void open(class MessageDecryptionWorkNotification& item);
    void runConnectionStage();

    Poco::Thread m_thread;
    Poco::Thread m_connectionThread;
    Poco::RunnableAdapter<CoreEncryptionThread> m_connectionStage;
    bool m_started = false;  // the threads were started and not yet joined
    Poco::Event m_startEvent;
    Poco::Event m_connectionStartEvent;
    mutable Poco::NotificationQueue m_queue;
    // Sealed messages waiting for the connection encryption, in the order they were sealed.
    mutable Poco::NotificationQueue m_connectionQueue;
    std::unique_ptr<CoreMessageAuthManager> m_authManager;
    CoreNetworkService* m_networkService;
    std::atomic<bool> m_stop;
    System::MessageDispatcher* m_dispatcher;
    Util::AttemptsTracker m_attempts;
    ReceivedIVWindow m_window;
    std::atomic<bool> m_forgetAll{false};  // clear() asked to forget every connection
    std::atomic<Poco::UInt64> m_waitingBytes{0};
};

}  // namespace Core
}  // namespace Orvane

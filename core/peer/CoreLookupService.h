#pragma once
// CoreLookupService: the directory client of the core plug-in. It registers this computer
// with its directory server over UDP, follows whether the computer is online, finds peers,
// fetches the challenges that verify them, and routes every outgoing peer message to a
// connected peer or holds it until a connection is made.

#include "ConnectionStateNotification.h"
#include "LookupEnvironment.h"
#include "LookupPeerInfo.h"
#include "LookupReplyGate.h"
#include "LookupWakeup.h"
#include "PeerVerificationInfo.h"
#include "SessionKeyInfo.h"
#include "VerifyPeerNotification.h"
#include "orvane/dispatch/Service.h"
#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"

#include <Poco/Event.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace System {
class MessageDispatcher;
class StatsGroup;
}  // namespace System
namespace Core {

class CoreNetworkService;

/// The service "lookupservice", owned by the network service (which calls init, startup and
/// shutdown). Its thread "Lookup" is the only one that touches the UDP socket, the active peer
/// cache, the pending messages, the verification store and the address and heartbeat state;
/// other threads only append to its queue (onMessage, onConnectionStateMessage,
/// onVerifyPeerMessage). Each turn of the loop takes at most one queued item and then reads at
/// most one datagram; the wait between turns ends as soon as an item is queued or a datagram
/// is readable. Logger "Lookup".
class CoreLookupService : public System::Service, public Poco::Runnable {
public:
    /// The states of an entry of the active peer cache (`LookupPeerInfo::m_state`).
    enum CacheState { CACHE_UNKNOWN = 0, CACHE_CONNECTING = 1, CACHE_CONNECTED = 2 };

    /// The counters of the statistics group "Lookup", by index.
    enum Counter {
        STAT_BAD_DATA = 0,
        STAT_TOTAL_MESSAGES,
        STAT_UPDATERESP,
        STAT_LOOKUPRESP,
        STAT_FWDPINGRESP,
        STAT_DOPING,
        STAT_PING,
        STAT_UNKNOWN_OPERATION,
        STAT_CACHE_HIT,
        STAT_CACHE_MISS,
        STAT_EXPIRY_RETURNED,
        STAT_EXPIRY_FAILED,
        STAT_HEARTBEATS,
        STAT_SETAUTHTOKEN,
        STAT_LOOKUPMANYRESP,
        STAT_PEERVERIFYRESP,
        STAT_COUNT
    };

    /// What reached one of the entries, kept while keepEntries(true) (tests and benchmarks).
    struct Entry {
        enum Kind { Message, ConnectionState, VerifyPeer, FindPeer } kind;
        Data::MessagePtr message;   // Message, ConnectionState
        bool connected;             // ConnectionState
        SessionKeyInfoPtr keyInfo;  // ConnectionState
        Data::PeerID peer;          // VerifyPeer, FindPeer
        bool fresh;                 // VerifyPeer
    };

    /// `network` owns it and outlives it. The facts come from the platform (LookupEnvironment).
    explicit CoreLookupService(CoreNetworkService* network);
    ~CoreLookupService() override;
    CoreLookupService(const CoreLookupService&) = delete;
    CoreLookupService& operator=(const CoreLookupService&) = delete;

    /// Where the service reads its facts and its clock; only before startup. Also reads the
    /// adaptive heartbeat setting again from it.
    void setEnvironment(const std::shared_ptr<LookupEnvironment>& environment);

    /// Stores the profile's UDP port. True.
    bool init(const std::string& folder) override;
    const std::string& name() const override { return m_name; }
    /// Makes the statistics group, starts the thread, registers "lookupservice", subscribes to
    /// the log-in, log-out, enable and disable events and starts the one-second timer
    /// "CLS1SEC". True.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Stops the timer, unregisters and stops the thread. No end update is sent. True.
    bool shutdown() override;
    /// Queues the message for the thread.
    void onMessage(const void* sender, Data::MessagePtr& message) override;
    void run() override;

    /// A connection came up (`connected`) or went down; `event` is the peer network event.
    void onConnectionStateMessage(bool connected, const Data::MessagePtr& event,
                                  const SessionKeyInfoPtr& keyInfo);
    /// A connection's key exchange is done: the peer's verification is to be fetched; when
    /// `fresh` (a new connection while another one with the peer stays) not the seed stored
    /// for the other one, whose answer has travelled already.
    void onVerifyPeerMessage(const Data::PeerID& peer, bool fresh = false);

    /// Finds the peer for a connection, as a message waiting for it would: a peer not yet in
    /// the active peer cache is looked up in its directory (LKUP_FWDPING), which ends in
    /// "CONNECT" with the address the directory gives; one the cache holds unconnected is
    /// asked for again at the address it holds, or looked up again while it holds none. Any
    /// thread; returns at once.
    void findPeer(const Data::PeerID& peer);

    /// The directory exchanges that start from this computer; lookup thread only.
    /// LKUP_UPDATE of `sender` to `server` (nothing without an auth token).
    void sendUpdate(const Data::PeerID& sender, const Poco::Net::SocketAddress& server);
    /// LKUP_ENDUPDATE of `sender` to `server`, even without an auth token.
    void sendEndUpdate(const Data::PeerID& sender, const Poco::Net::SocketAddress& server);
    /// LKUP_FWDPING about `target` to its directory server.
    void sendfwdping(const Data::PeerID& target, const Data::PeerID& sender);
    /// LKUP_PING of the two peers to `to`.
    void sendping(const Data::PeerID& first, const Data::PeerID& second,
                  const Poco::Net::SocketAddress& to);

    /// The seed and the expected answer with which `peer` is verified; false when there are
    /// none.
    typedef std::function<bool(const Data::PeerID& peer, std::string& seed, std::string& answer)>
        Verifier;
    /// Answers every later verification request at once with what `verifier` gives, in place
    /// of asking the peer's directory server; an empty one restores the directory.
    void setVerifier(const Verifier& verifier);

    /// Asks the network service to connect to `peer` at the base URL `url` ("CONNECT").
    void requestConnect(const std::string& peer, const std::string& url, const std::string& host,
                        int ssl, int port);
    /// Hands the network service the seed and answer for `peer` ("VERIFYPEERINFO").
    void sendVerification(const std::string& peer, const std::string& seed,
                          const std::string& answer);

    /// Whether what reaches the entries is kept (off by default).
    void keepEntries(bool keep);
    /// Everything kept so far, oldest first.
    std::vector<Entry> entries() const;
    /// Forgets what was kept.
    void clearEntries();
    /// The network service's pass phrase, which internal requests to it carry.
    std::string passPhrase() const;

    /// Runs `task` on the lookup thread and returns when it has run (at once while the thread
    /// does not run). For tests' and benchmarks' access to the thread's state.
    void runOnLookupThread(const std::function<void()>& task);
    /// The port the UDP socket is bound to; 0 while it is not bound. Any thread.
    Poco::UInt16 boundPort() const { return m_boundPort; }

    /// The datagrams the socket has given so far (whatever they held). Any thread.
    std::uint64_t datagramsRead() const { return m_datagramsRead; }

    /// The thread's state; lookup thread only (runOnLookupThread).
    bool isOnline() const { return m_online; }
    bool networkEnabled() const { return m_networkEnabled; }
    int heartbeatMultiple() const { return m_heartbeatMultiple; }
    bool adaptiveHeartbeat() const { return m_adaptiveHeartbeat; }
    const Data::PeerID& ownPeerID() const { return m_peerId; }
    const Poco::Net::SocketAddress& domainServerAddress() const { return m_domainServerAddress; }
    const Poco::Net::SocketAddress& publicAddress() const { return m_publicAddress; }
    const Poco::Net::SocketAddress& privateAddress() const { return m_privateAddress; }
    const std::map<Data::PeerID, LookupPeerInfo>& activeCache() const { return m_activeCache; }
    /// The waiting messages, oldest first.
    std::vector<Data::MessagePtr> pendingMessages() const;
    /// The ticks each waiting message has waited, in the same order.
    std::vector<Poco::UInt32> pendingAges() const;
    std::size_t verificationEntries() const { return m_verificationCache.size(); }
    /// The stored seed and answer of `peer`; null when none is stored.
    const PeerVerificationInfo* verificationOf(const Data::PeerID& peer) const;
    /// Posts the statistics group's counters to the statistics service now.
    void publishStatistics();

private:
    // The thread, its queue and its dispatch.
    void threadStartInit();
    void handleMessageWorkNotification(Data::MessagePtr& message);
    void handleSystemEvent(Data::MessagePtr& message);
    void handleConnectionStateNotification(ConnectionStateNotification& item);
    void handleVerifyPeerNotification(VerifyPeerNotification& item);
    void handleRawPacket(bool readable);
    void enqueue(Poco::Notification* item);
    void keep(const Entry& entry);

    // The tick, the heartbeat and the online state.
    void processTimer();
    /// updateCurrentDomainServerAddress, sendUpdate to it and count "Lookup HeartBeats".
    void heartbeatUpdate();
    void sendNetworkOnlineEvent(bool online);
    void updateCurrentDomainServerAddress();
    void processNetworkDisabled();
    void checkAdaptiveHeartbeat();

    // The exchanges with directory servers.
    void sendRawPacket(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& to);
    /// sendRawPacket, noting first that a reply of `kind` about `peer` ("" for look-ups) may
    /// come from `to`.
    void sendRequest(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& to,
                     LookupReplyGate::Request kind, const std::string& peer);
    /// Whether a reply of `kind` about `peer` from `from` answers a request; when not, traces
    /// "Dropping lookup reply from unexpected address " + the address.
    bool replyExpected(LookupReplyGate::Request kind, const std::string& peer,
                       const Poco::Net::SocketAddress& from);
    void sendDisconnect(const std::string& peer);
    void checkVerificationData(const Data::PeerID& peer, bool notify);
    void updateResp(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& from);
    void lookupResp(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& from);
    void fwdPingResp(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& from);
    void setAuthToken(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& from);
    void lookupManyResp(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& from);
    void updatePeerVerificationInfo(const Data::RawDataPtr& packet,
                                    const Poco::Net::SocketAddress& from);
    void doPing(const Data::RawDataPtr& packet);
    void ping(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& from);
    /// Drops the peer's verification entry, so that its next connection is verified with a
    /// fresh seed.
    void forgetVerification(const Data::PeerID& peer);
    /// "PEER_LOOKUP_ONLINE" or "PEER_LOOKUP_OFFLINE" for `peer`; "USE_PUBLIC" when
    /// `withUsePublic`, from `peerPublic`.
    void postLookupEvent(bool online, const Data::PeerID& peer, bool withUsePublic,
                         const Poco::Net::SocketAddress& peerPublic);
    void count(Counter counter);
    Poco::Timestamp now() const { return m_environment->now(); }

    // The active peer cache and the send routing (CoreLookupServiceRouting.cpp).
    void handleSend(Data::MessagePtr& message);
    void handleLookup(Data::MessagePtr& message);
    /// One LKUP_LOOKUPMANY for the whole list, to the directory server of its first peer
    /// (sent with sendRequest, kind Lookup, peer "").
    void sendLookupMany(const std::vector<Data::PeerID>& peers);
    void handlePeerDisconnect(Data::MessagePtr& message);
    void handleGetActiveCacheData(Data::MessagePtr& message);
    void handleConnect(const Data::MessagePtr& event, const SessionKeyInfoPtr& keyInfo);
    /// Also drops the peer's verification entry (forgetVerification).
    void handleDisconnect(const Data::MessagePtr& event);
    void addPeerToActiveCache(const Data::PeerID& peer, const Poco::Net::SocketAddress& address,
                              const std::string& url, const std::string& host, unsigned char ssl,
                              unsigned int port);
    void removePeerMessages(const Data::PeerID& peer);
    /// Once per tick, before the heartbeat: expiry and retries of the pending messages.
    void ageMessages();

    Poco::Thread m_thread;
    bool m_started = false;  // the thread was started and not yet joined
    Poco::Event m_startEvent;
    std::atomic<bool> m_stop;
    std::string m_name;
    System::MessageDispatcher* m_dispatcher;
    CoreNetworkService* m_networkService;
    std::shared_ptr<LookupEnvironment> m_environment;
    /// A message waiting for its peer's connection and the ticks it has waited. The age is
    /// kept here, not in the message: a sender may post the same message object again (even
    /// while it still waits), and every posting waits with an age of its own.
    struct PendingMessage {
        Data::MessagePtr message;
        Poco::UInt32 age;
    };
    std::vector<PendingMessage> m_pendingMessages;
    std::map<Data::PeerID, LookupPeerInfo> m_activeCache;
    std::map<Data::PeerID, PeerVerificationInfo> m_verificationCache;
    Data::PeerID m_peerId;
    Poco::Net::SocketAddress m_domainServerAddress;
    Poco::Net::SocketAddress m_lastPublicAddress;
    Poco::Net::SocketAddress m_publicAddress;
    Poco::Net::SocketAddress m_privateAddress;
    int m_udpPort;
    std::shared_ptr<System::StatsGroup> m_stats;
    bool m_online;
    Poco::Timestamp m_lastUpdateResponse;
    bool m_networkEnabled;
    int m_heartbeatMultiple;
    unsigned int m_heartbeatTicks;
    bool m_adaptiveHeartbeat;
    std::string m_authToken;
    Poco::Net::DatagramSocket m_socket;
    bool m_socketOpen = false;
    std::atomic<Poco::UInt16> m_boundPort;
    Poco::NotificationQueue m_queue;
    LookupWakeup m_wakeup;
    LookupReplyGate m_replyGate;
    std::vector<char> m_receiveBuffer;
    std::atomic<std::uint64_t> m_datagramsRead{0};

    mutable std::mutex m_mutex;  // the kept entries and the verifier
    bool m_keepEntries = false;
    std::vector<Entry> m_entries;
    Verifier m_verifier;
};

}  // namespace Core
}  // namespace Orvane

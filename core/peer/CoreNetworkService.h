#pragma once
// CoreNetworkService: the core plug-in's service that connects this computer to its peers.

#include "ConnectionInfo.h"
#include "CoreMessageAuthManager.h"
#include "CoreNetworkThrottle.h"
#include "GroupPeers.h"
#include "HeldLinks.h"
#include "HandshakeGate.h"
#include "HandshakePoster.h"
#include "MessageEncryptionWorkNotification.h"
#include "P2PReceiver.h"
#include "PeerAddressBook.h"
#include "PeerConnectMessage.h"
#include "PeerSender.h"
#include "PeerSessions.h"
#include "SessionKeyInfo.h"
#include "VerifiedPeers.h"
#include "orvane/dispatch/OpProcessor.h"
#include "orvane/dispatch/Service.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Orvane {
namespace Util {
class HostLookup;
}
namespace Core {

class CoreEncryptionThread;
class CoreLookupService;
class NetworkEnvironment;
class PeerProfile;

/// The service "CoreNetworkService". Its thread "Network" is the only one that reads or
/// changes the connection table, the active flag, the own peer id, the throttle and the
/// totals; it makes no post itself. The "message" posts to connected peers (the throttle's
/// file-transfer posts among them) are made by the sender's threads, each peer's in the order
/// the network thread handed them over; every handshake post (our requests, the answers to a
/// received "doconnect", the key exchange, the challenge and its answer), every "disconnect"
/// and every question whether a connection is still held are made by the handshake posters'
/// threads. The results of both come back to the network thread as tasks. Every post attempt
/// has one deadline for connecting, sending and the whole answer.
///
/// A handshake in a peer's name is made only at an address noted for the peer (the directory's
/// or a connection's verified both ways), never at one a post names, and only one that this
/// computer can check is its own: the computer with the smaller id makes the key exchange's
/// offer, and only in answer to a "connect" that echoes the session of its own "doconnect";
/// a "connect" that does not, from a peer with the greater id, only makes it ask for a
/// connection itself; the computer with the greater id answers each "doconnect" with a
/// "connect" echoing its session, and takes the offer made under a session whose echo the
/// peer took. A received post that names an address not noted for its sender has the peer
/// looked up in the directory instead. A verified connection is never ended or replaced by
/// what anyone may post in the peer's name: a goodbye or a request in its name only has this
/// computer ask the peer, at the connection's address, whether it still holds the connection
/// (an empty "message"), and the connection ends when the peer answers that it does not. Every
/// other thread only appends to its queue: the dispatcher (onMessage), the lookup service
/// (onPrivateMessage, onPrivateSendMessage), the encryption thread (onSendEncryptedMessage) and
/// the web server's peer receiver (received "/p2p" bodies). Peer traffic is handled only while
/// a profile is logged in with networking on. Logger "Network".
class CoreNetworkService : public System::Service, public Poco::Runnable {
public:
    /// The lanes of the posts that no handshake post ends: goodbyes, and the questions whether
    /// a peer still holds its connection.
    static constexpr const char* kGoodbyeLane = "goodbye";
    static constexpr const char* kProbeLane = "probe";

    /// Installs the receiver on the web server's "/p2p" road, or removes it (an empty one).
    typedef std::function<void(const P2PReceiver&)> ReceiverInstaller;
    /// The connection table: peer id text to record, in byte order of the text.
    typedef std::map<std::string, ConnectionInfo> ConnectionTable;

    /// The service of the plug-in: the profile and the facts come from the platform's API.
    CoreNetworkService();
    /// A service that reads `profile` and `environment` instead.
    CoreNetworkService(std::shared_ptr<const PeerProfile> profile,
                       std::shared_ptr<const NetworkEnvironment> environment);
    ~CoreNetworkService() override;
    CoreNetworkService(const CoreNetworkService&) = delete;
    CoreNetworkService& operator=(const CoreNetworkService&) = delete;

    /// How start-up reaches the web server's peer receiver; the plug-in sets it when it is
    /// loaded. Without one, received bodies never reach the service.
    static void setReceiverInstaller(const ReceiverInstaller& installer);

    bool init(const std::string& path) override;
    const std::string& name() const override { return m_name; }
    /// Starts the network thread, registers with the dispatcher, asks for the timers "1SEC"
    /// and "COREDAILY" and for the events that change the owner's groups, starts the
    /// encryption thread and the lookup service and installs the receiver. True.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Removes the receiver, ends the posts under way at once, stops the lookup service and
    /// the encryption thread, stops the timers, unregisters, stops the network thread and
    /// empties the throttle. Connections are not told. True.
    bool shutdown() override;
    /// "SEND", "PEER_DISCONNECT", "LOOKUP", "activecachedata" and "pingdata" go to the lookup
    /// service; everything else to the queue.
    void onMessage(const void* sender, Data::MessagePtr& message) override;
    void run() override;

    /// Queues a received post for the operation table in the room `body` took for it (ended
    /// now if it was still being read), and returns at once; the room is given back once the
    /// post is handled or dropped.
    static void enqueueReserved(const Data::MessagePtr& message, ReceivedRoom::Body&& body);
    /// The room of the received bodies, being read or waiting in the queue, in the bound of
    /// NetworkEnvironment::receivedQueueLimit; the receiver hands it to the web server.
    const std::shared_ptr<ReceivedRoom>& receivedRoom() const { return m_received; }

    /// Queues a message for the operation table; returns at once.
    void onPrivateMessage(const Data::MessagePtr& message);
    /// Hands a "SEND" wrapper and where it goes to the encryption thread.
    void onPrivateSendMessage(const Data::MessagePtr& message, const SessionKeyInfoPtr& keyInfo,
                              const std::string& peer, const std::string& url,
                              const std::string& host, unsigned char ssl, unsigned int port,
                              int channel);
    /// Queues an encrypted message for posting.
    void onSendEncryptedMessage(const Data::MessagePtr& message, const SessionKeyInfoPtr& keyInfo,
                                const std::string& peer, const std::string& url,
                                const std::string& host, unsigned char ssl, unsigned int port,
                                int channel);
    /// The random UUID text that internal requests to the service carry.
    const std::string& getPassPhrase() const { return m_passPhrase; }

    /// What the companions read.
    std::shared_ptr<const PeerProfile> profile() const { return m_profile; }
    const NetworkEnvironment& environment() const { return *m_environment; }
    CoreLookupService& lookupService() { return *m_lookupService; }
    CoreEncryptionThread& encryptionThread() { return *m_encryptionThread; }
    CoreMessageAuthManager& authManager() { return m_authManager; }

    /// Runs `task` on the network thread and returns when it has run (at once when called
    /// on it, or while the thread does not run); a task still queued at shutdown is dropped
    /// and the caller released. For the companions' and tests' access to the thread's state.
    void runOnNetworkThread(const std::function<void()>& task);
    /// The connection table; only on the network thread.
    ConnectionTable& connections() { return m_connections; }
    /// Where peers were found (the directory's addresses and those of verified connections);
    /// only on the network thread.
    PeerAddressBook& addressBook() { return m_addressBook; }
    /// What this computer holds with its peers, as the web server's threads read it.
    const HeldLinks& heldLinks() const { return *m_held; }
    /// Whether this computer seeks a connection with the peer (its own request under way);
    /// only on the network thread.
    bool isSeeking(const std::string& peer) const { return m_seeking.count(peer) != 0; }
    /// Whether this computer asks, or is to ask, the peer whether it still holds its verified
    /// connection; only on the network thread.
    bool isProbing(const std::string& peer) const
    {
        auto found = m_probes.find(peer);
        return found != m_probes.end() && (found->second.due || found->second.underWay);
    }
    /// The gate of received handshakes; only on the network thread.
    HandshakeGate& handshakeGate() { return m_gate; }
    /// The throttle; only on the network thread.
    CoreNetworkThrottle& throttle() { return m_throttle; }
    /// Whether peer traffic is handled; only on the network thread.
    bool isActive() const { return m_active; }
    /// The own peer id text; only on the network thread.
    const std::string& peerID() const { return m_peerID; }
    /// The own public address; only on the network thread.
    const std::string& publicAddress() const { return m_publicAddress; }
    /// Whether the peer is a member of one of the owner's groups, as the service last read
    /// them (again whenever they change). Any thread.
    bool isGroupPeer(const std::string& peer) const;
    /// Whether a handshake post to the peer runs or waits on a poster's thread. Any thread.
    bool postingTo(const std::string& peer) const;
    /// The sender of the "message" posts. Any thread.
    const PeerSender& sender() const { return m_sender; }
    /// The peers holding a verified connection, as the web server's threads may ask. Any
    /// thread.
    const VerifiedPeers& verifiedPeers() const { return *m_verifiedPeers; }

    /// Bytes of received "message" bodies and of sent "message" posts since the process
    /// started.
    static Poco::UInt64 incomingTotal() { return s_incomingTotal; }
    static Poco::UInt64 outgoingTotal() { return s_outgoingTotal; }

    /// How a post ended: the peer took it (its answer a result 1), refused it (a result 0: it
    /// holds nothing the post belongs to), or it failed (no answer, another status, no result).
    enum class PostOutcome { Taken, Refused, Failed };

    /// Posts one item as a peer message of `type` (three attempts, only after exceptions);
    /// true when the peer answered the command result with result 1, whose message (the
    /// peer's token) goes into `reply`. Network thread.
    bool sendHTTP(MessageEncryptionWorkNotification& item, const std::string& type,
                  std::string& reply);
    /// sendHTTP with `attempts` attempts in the name of `fromPeer`, each on a new connection
    /// unless `kept` keeps the peer's connection between posts; without `kept` it reads no
    /// state of the network thread, so any thread may post with it. Attempt n ends at its
    /// deadline (NetworkEnvironment::postTimeout) with whatever it was doing: connecting,
    /// sending or reading the answer. Once `stop` is set, the attempt under way ends within a
    /// tenth of a second and no further one starts. A host name is looked up by `names` (by
    /// m_knownNames when null) within the attempt's deadline.
    bool postHTTP(MessageEncryptionWorkNotification& item, const std::string& type,
                  std::string& reply, const std::string& fromPeer, int attempts,
                  PeerSessions* kept = nullptr, const std::atomic<bool>* stop = nullptr,
                  const std::shared_ptr<Util::HostLookup>& names = nullptr,
                  PostOutcome* outcome = nullptr) const;
    /// A new client session to the address (HTTPS with the peers' client context), its proxy
    /// set, whose host names `names` looks up (m_knownNames when null).
    PeerSession newSession(const PeerSessions::Address& address,
                           const std::shared_ptr<Util::HostLookup>& names = nullptr) const;
    /// The carrier ("NETWORKSERVICE", "HANDSHAKE") whose raw data is the flattened message,
    /// encrypted with the record's handshake encryption when `encrypt` and a record is given;
    /// empty when it could not be made.
    Data::MessagePtr sendMessageSession(ConnectionInfo* record, const Data::MessagePtr& message,
                                        bool encrypt);
    /// The received message with its raw data decrypted in place by the record's handshake
    /// encryption when `decrypt` and a record is given; empty when that failed.
    Data::MessagePtr getMessageSession(ConnectionInfo* record, const Data::MessagePtr& message,
                                       bool decrypt);

    /// Removes the peer's record, telling the peer first when `tell`, and raises
    /// "PEER_NETWORK_DISCONNECT". Network thread.
    void disconnect(const std::string& peer, bool tell);
    /// Tells every peer, raises one event per record in table order, then empties the table.
    void disconnectAll();
    /// Raises "PEER_NETWORK_CONNECT" for a record verified both ways, unless the peer is
    /// blocked.
    void generatePeerNetworkEvent(ConnectionInfo& record, bool master, const std::string& peer,
                                  const SessionKeyInfoPtr& keyInfo);

private:
    void onConnect(const void* sender, Data::MessagePtr& message);
    void onDisconnect(const void* sender, Data::MessagePtr& message);
    void onDisconnectAll(const void* sender, Data::MessagePtr& message);
    void onVerifyPeerInfo(const void* sender, Data::MessagePtr& message);
    void onUpdatePublicIP(const void* sender, Data::MessagePtr& message);
    void onP2PMessage(const void* sender, Data::MessagePtr& message);
    void onTimer(const void* sender, Data::MessagePtr& message);
    void onEventNotification(const void* sender, Data::MessagePtr& message);
    void onSetNetworkLimit(const void* sender, Data::MessagePtr& message);
    void onGetConnectionData(const void* sender, Data::MessagePtr& message);

    void handleP2PMessage(Data::MessagePtr& message);
    void handleConnectEvent(Data::MessagePtr& message);
    void handleDoConnectEvent(Data::MessagePtr& message);
    /// The own connect message with `sessionID` as its "HAID", wrapped for posting
    /// unencrypted; empty when it could not be made.
    Data::MessagePtr ownConnectMessage(const std::string& sessionID, bool relay);
    /// The common start of a received "connect" or "doconnect": false when it is dropped
    /// (service not active, sent in the own name, logged as `ownIDLine`, or holding no
    /// well-formed connect message); otherwise `peer` and `token` hold the sender's id and
    /// start-up time and `fields` its connect message.
    bool readConnectPost(Data::MessagePtr& message, const char* ownIDLine, std::string& peer,
                         std::string& token, PeerConnectMessage::Fields& fields);
    /// Where a received request for a connection (`type`, "connect" or "doconnect", its
    /// connect message `fields`) has handshakes with the peer made: the address noted last for
    /// it. A post that names another one has the peer looked up in the directory, and so has a
    /// peer with no address noted; false then when none is noted. False too when the peer holds
    /// a verified connection: the request only has us ask it whether it still holds it.
    bool requestAddress(const std::string& peer, const char* type,
                        const PeerConnectMessage::Fields& fields,
                        PeerConnectMessage::Address& address);
    /// Asks the lookup service to find the peer in the directory, which ends in its "CONNECT"
    /// with the address the directory gives: at most once every half minute for each peer, and
    /// for those outside the owner's groups at most a few a minute in all.
    void findPeer(const std::string& peer);
    /// This computer seeks a connection with the peer at `address`: our own request under way
    /// until a connection with the peer is verified both ways. The computer with the smaller id
    /// posts "doconnect", the other "connect"; each is posted again while nothing answers it.
    void seek(const std::string& peer, const PeerConnectMessage::Address& address);
    /// Posts the request of the peer's seeking now; a "doconnect" with a new session, which
    /// only the echo of is taken from then on.
    void postSeeking(const std::string& peer);
    /// Answers a "doconnect" of the peer (which makes the offer) with a "connect" echoing its
    /// session `session` at `address`; the offer made under it is taken once the peer has
    /// taken the echo.
    void echoDoConnect(const std::string& peer, const std::string& session,
                       const std::string& token, const PeerConnectMessage::Address& address);
    /// Makes the record of a handshake whose session this computer can check is the peer's
    /// own (the echo of our "doconnect", or an offer under a session whose echo the peer took),
    /// in place of any record of the peer not verified both ways.
    ConnectionInfo& openHandshake(const std::string& peer, const std::string& session,
                                  const std::string& token,
                                  const PeerConnectMessage::Address& address);
    /// Removes the records of handshakes open for too long, posts again the requests of the
    /// seekings that nothing answered, forgets old echoes and starts the questions to peers
    /// that are due (each second).
    void tickHandshakes();
    /// Ends the peer's handshake after a failed or refused step, and its posts: the record is
    /// disconnected without telling the peer. A verified connection is left alone.
    void dropHandshake(const std::string& peer);
    /// The peer's record is now verified both ways: its address is noted as the peer's, the
    /// seeking and echoes end, then the connection event is raised.
    void handshakeVerified(const std::string& peer);
    void handleDHHandshake(Data::MessagePtr& message, const std::string& fromPeer);
    /// Takes the offer `message` under the echoed session `session` of the peer.
    void takeOffer(const Data::MessagePtr& message, const std::string& fromPeer,
                   const std::string& session);
    void handleDHResponse(ConnectionInfo* record, Data::MessagePtr& message,
                          const std::string& fromPeer);
    void handleVerify(ConnectionInfo* record, Data::MessagePtr& message,
                      const std::string& fromPeer);
    void handleVerifyResp(ConnectionInfo* record, Data::MessagePtr& message,
                          const std::string& fromPeer);
    /// A received "disconnect". Nothing anyone may post ends a connection verified both ways
    /// or a handshake: a goodbye that looks like one of its connection's peer
    /// (VerifiedPeers::fits) has this computer ask the peer whether it still holds it
    /// (wantProbe); the rest are dropped. A handshake the peer really left ends as its next
    /// step is refused, or when it runs out of time.
    void handleGoodbye(const Data::MessagePtr& message, const std::string& peer);
    /// Asks the peer, at its verified connection's address, whether it still holds that
    /// connection (an empty "message"), as soon as the last question to it is a few seconds
    /// old: taken, nothing changes; refused, or answered with another token, the connection
    /// ends; unanswered, it is asked again, and ends once the peer has not been reached for a
    /// minute.
    void wantProbe(const std::string& peer, const std::string& why);
    void startProbe(const std::string& peer);
    /// Tells the peer "disconnect" at the record's address when its connection is verified;
    /// the post is made aside and nothing waits for it.
    void tellDisconnect(const ConnectionInfo& record, const std::string& peer);
    void raiseDisconnectEvent(const std::string& peer);
    /// Tells the encryption thread that the record's connection has ended, closes the peer's
    /// kept HTTP connection and ends the connection's message posts, under way or waiting.
    void endConnection(const std::string& peer, ConnectionInfo& record);
    /// Forgets what this computer seeks, echoed and asks of the peer.
    void forgetHandshakes(const std::string& peer);
    /// Publishes what this computer holds now for the web server's threads (HeldLinks).
    void publishHeld();
    /// The connection as VerifiedPeers keeps it.
    static VerifiedPeers::Connection verifiedConnection(const ConnectionInfo& record);
    /// The address the record's posts go to.
    static PeerConnectMessage::Address recordAddress(const ConnectionInfo& record);
    /// The address a received post came from, and whether it came through the relay tunnel.
    static std::string postAddress(const Data::MessagePtr& message);
    static bool postRelayed(const Data::MessagePtr& message);

    /// How a post made aside ended: whether the peer took it, its token, and how it ended.
    typedef std::function<void(bool posted, const std::string& reply, PostOutcome outcome)>
        PostDone;
    /// Posts `carrier` as `type` to `address`, with the three attempts of sendHTTP, as a post
    /// of the peer's handshake `handshake` (its session id) on the threads of a handshake
    /// poster (the known peers' own when the peer is in the owner's groups), and then calls
    /// `done` on the network thread (at once, as failed, when the poster has no room). A post
    /// whose handshake is ended meanwhile ends at once, as failed. What this computer holds is
    /// published first, so that the peer's answer finds it.
    /// A post of a `lane` of its own ("goodbye", "probe") neither ends nor is ended by the
    /// peer's handshake posts.
    void postAside(const Data::MessagePtr& carrier, const std::string& peer,
                   const PeerConnectMessage::Address& address, const std::string& type,
                   const std::string& handshake, const PostDone& done,
                   const std::string& lane = std::string());
    /// How a handshake step's post made aside ended, for the record it was made for.
    typedef std::function<void(ConnectionInfo& record, bool posted, const std::string& reply)>
        StepDone;
    /// Posts `carrier` as `type` to the address the peer's record holds (postAside); `done` is
    /// called only while that record is still the peer's. An empty carrier fails at once.
    void postStepAside(ConnectionInfo& record, const Data::MessagePtr& carrier,
                       const std::string& peer, const std::string& type, const StepDone& done);
    /// Ends the peer's handshake posts, under way or waiting (given laneOf, those of a lane).
    void cancelPosts(const std::string& peer);
    /// The posters' key of the peer's posts in `lane`: the peer itself for its handshake posts.
    static std::string laneOf(const std::string& peer, const std::string& lane);
    /// Reads the owner's groups again on a thread of their own (group events, log-in).
    void refreshGroupPeers();
    /// Queues `task` to run on the network thread, without waiting for it; dropped when the
    /// thread stops first.
    void queueTask(const std::function<void()>& task);

    /// A send item the encryption thread handed back: posted through the sender (channel 0)
    /// or the throttle (channel 1) while its peer holds a usable connection.
    void sendItem(MessageEncryptionWorkNotification& item);
    /// Hands the item to the sender as a post on `record`'s connection; the throttle's timer
    /// drain's posts (`fromTimer`) are not checked against the connection.
    void postMessageItem(MessageEncryptionWorkNotification& item, const ConnectionInfo& record,
                         bool fromTimer);
    void drainThrottle(bool fromTimer);
    /// Posts a "message" for the sender, on its thread.
    bool postMessage(const PeerSender::Post& post, std::string& reply, PeerSessions& kept,
                     const std::atomic<bool>& cancelled) const;
    /// Queues the end of a "message" post for the network thread (messagePosted), on the
    /// sender's thread.
    void messageDone(const PeerSender::Post& post, bool posted, const std::string& reply);
    /// The end of a "message" post of `length` flattened bytes to `peer`, handed over on the
    /// connection `session` whose token was `token`, as PeerSender::verdict judges it. Network
    /// thread.
    void messagePosted(const std::string& peer, const std::string& session,
                       const std::string& token, bool checked, Poco::UInt64 length, bool posted,
                       const std::string& reply);
    ConnectionInfo* findReady(const std::string& peer);
    ConnectionInfo* find(const std::string& peer);
    void post(const Data::MessagePtr& message);

    std::shared_ptr<const PeerProfile> m_profile;
    std::shared_ptr<const NetworkEnvironment> m_environment;

    // The address at which the directory server last saw this computer; empty until it said.
    std::string m_publicAddress;
    System::OpProcessor<CoreNetworkService> m_opProcessor;
    Poco::Thread m_thread;
    bool m_started = false;  // the thread was started and not yet joined
    Poco::Event m_startEvent;
    std::string m_name;
    std::atomic<bool> m_stop;
    System::MessageDispatcher* m_dispatcher;
    std::shared_ptr<CoreLookupService> m_lookupService;
    std::shared_ptr<CoreEncryptionThread> m_encryptionThread;
    ConnectionTable m_connections;
    /// Our own request for a connection with a peer: where, the session of our latest
    /// "doconnect" (the computer with the smaller id), since when and when it was last posted.
    struct Seeking {
        PeerConnectMessage::Address address;
        std::string session;
        Poco::Timestamp since;
        Poco::Timestamp lastPost;
    };
    std::map<std::string, Seeking> m_seeking;
    /// When a peer's request last started our own (for peers with an address noted).
    std::map<std::string, Poco::Timestamp> m_soughtAt;
    /// A "doconnect" this computer answered with its echo: its session, the token and address,
    /// since when, whether the peer took the echo, and an offer made under it before that.
    struct Echo {
        std::string session;
        std::string token;
        PeerConnectMessage::Address address;
        Poco::Timestamp since;
        bool taken = false;
        Data::MessagePtr offer;
    };
    std::map<std::string, std::vector<Echo>> m_echoes;
    /// The questions to a peer whether it still holds its verified connection: whether one is
    /// under way or due, whether one was asked and when the last started, and since when the
    /// peer has not been reached. Kept while the connection lasts.
    struct Probe {
        bool underWay = false;
        bool due = false;
        bool asked = false;
        Poco::Timestamp last;
        bool unreachable = false;
        Poco::Timestamp unreachableSince;
    };
    std::map<std::string, Probe> m_probes;
    /// When each peer was last looked up for a post naming an address not noted for it, and
    /// the look-ups of peers outside the owner's groups within the last minute.
    std::map<std::string, Poco::Timestamp> m_lookedUp;
    std::deque<Poco::Timestamp> m_strangerLookups;
    /// What the web server's threads know of what this computer holds.
    std::shared_ptr<HeldLinks> m_held = std::make_shared<HeldLinks>();
    /// What the web server's threads know of the verified connections.
    std::shared_ptr<VerifiedPeers> m_verifiedPeers = std::make_shared<VerifiedPeers>();
    std::atomic<bool> m_active;
    CoreMessageAuthManager m_authManager;
    std::string m_peerID;
    CoreNetworkThrottle m_throttle;
    std::string m_passPhrase;
    HandshakeGate m_gate;
    /// Where peers were found through the directory or a verified connection.
    PeerAddressBook m_addressBook;
    /// The members of the owner's groups, and the thread that reads them again.
    GroupPeers m_groupPeers;
    HandshakePoster m_groupRefresher{1, 1};
    /// The posts for strangers, and for known peers, whom a flood of strangers' posts to
    /// addresses that answer slowly or never cannot delay.
    HandshakePoster m_poster;
    HandshakePoster m_knownPoster{16, 64};
    /// The look-ups of the host names that peer posts go to: those of strangers' handshakes,
    /// and those of the network thread and known peers' handshakes, whose look-ups a
    /// stranger's names that answer slowly or never cannot hold off.
    std::shared_ptr<Util::HostLookup> m_strangerNames;
    std::shared_ptr<Util::HostLookup> m_knownNames;
    /// The network thread's connections to peers, kept between posts.
    PeerSessions m_sessions{
        [this](const PeerSessions::Address& address) { return newSession(address); }};
    /// The "message" posts, with each peer's kept connection.
    PeerSender m_sender{
        [this](const PeerSender::Post& post, std::string& reply, PeerSessions& kept,
               const std::atomic<bool>& cancelled) {
        return postMessage(post, reply, kept, cancelled);
        },
        [this](const PeerSender::Post& post, bool posted, const std::string& reply) {
        messageDone(post, posted, reply);
    },
        [this](const PeerSessions::Address& address) { return newSession(address); },
        PeerSender::Bounds()};
    /// The received bodies' room, bounded by the environment's limit at each block.
    std::shared_ptr<ReceivedRoom> m_received{receivedRoomOf(m_environment)};

    /// A room bounded by the limit `environment` gives at each block.
    static std::shared_ptr<ReceivedRoom> receivedRoomOf(
        const std::shared_ptr<const NetworkEnvironment>& environment);

    static Poco::NotificationQueue s_queue;
    static std::atomic<Poco::UInt64> s_incomingTotal;
    static std::atomic<Poco::UInt64> s_outgoingTotal;
};

}  // namespace Core
}  // namespace Orvane

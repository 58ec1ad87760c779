#pragma once
// CoreFileTransferSvc: the service "CoreFTS", which moves files and pieces of files between
// peers (TransferProtocol.h).

#include "TransferEnvironment.h"

#include "orvane/dispatch/Service.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"

#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Orvane {
namespace Core {

/// The file-transfer service "CoreFTS". One object plays both roles at once: the sender,
/// which answers the chunk requests of the peers it has authorised, and the receiver, which
/// pulls each piece it was offered chunk by chunk and skips every chunk that the sender's
/// checksum shows it already holds.
///
/// `onMessage` only queues (an "ABANDON_TRANSFERS" in front); every handler runs on the
/// service thread "CoreFTS", which alone touches the tables. While no profile is logged in
/// every message but "BOOT_EVENT_NOTIFICATION" is dropped ("transferdata" is answered with a
/// refusal).
///
/// Every transfer ends on both sides with its service told: "FILE_RECEIVED" once the piece is
/// complete (the sender when the receiver acknowledges it with "REMOVE_FT_AUTH"), else
/// "FILE_REJECTED". A transfer fails when its peer disconnects ("PEER_DISCONNECT", to which
/// the thread subscribes), when the profile logs out, when the sender cancels it or refuses a
/// chunk request (which it answers "CANCEL_TRANSFER"), and when its peer has been silent
/// (Transfer::isSilent, checked on a timer the thread arms). A piece its own service
/// abandons ends without a word. What a failed piece wrote stays with its marker, so that the
/// piece asked for again skips it. A connection of the peer made again does not touch its
/// transfers.
///
/// Peers may only write below the logged-in profile's user-data folder, and only the piece
/// they were asked for, in answer to the request outstanding for it.
class CoreFileTransferSvc : public System::Service, public Poco::Runnable {
public:
    /// A chunk request of a piece, sent and not yet counted.
    struct request_t {
        Poco::Int64 size = 0;   ///< its "FileReqSize"
        bool answered = false;  ///< its answer came and was written or skipped
    };
    /// A piece in transfer either way, as its service hears of it (the row "FILE_INFO" of its
    /// events besides the file's name), and when its peer was last heard of for it.
    struct piece_t {
        std::string origOwnerPeer;
        std::string sourcePeer;  ///< the peer that holds the file and answers chunk requests
        std::string groupId;
        Poco::Int64 pieceOffset = 0;
        Poco::Int64 pieceSize = 0;
        std::string sourceService;  ///< events and progress go to a service of this name
        Poco::Int64 fullSize = 0;
        std::string token;
        /// When it began, or its peer last answered or asked for one of its chunks (the
        /// environment's milliseconds).
        Poco::UInt64 heard = 0;
    };
    /// A piece this computer is receiving.
    struct transfer_t : piece_t {
        std::string sourcePath;  ///< on the source peer, in local form
        /// Every byte of the piece before it has arrived (or was skipped).
        Poco::Int64 currentOffset = 0;
        std::string pieceChecksum;
        std::string fullChecksum;
        std::string destPath;  ///< in local form
        /// The key of the "INIT_RECEIVE_FILE" that began it, under which its service is told.
        Data::AuthKey peerKey;
        /// The next byte to ask for: the end of the last request sent.
        Poco::Int64 nextOffset = 0;
        /// The requests sent for the piece and not yet counted, by "FileReqOffset", from
        /// currentOffset on without a gap: only an answer that repeats one of them counts. An
        /// answer that comes before those of earlier requests is written at once and counted
        /// when they have come.
        std::map<Poco::Int64, request_t> requests;
    };
    /// The identity of a piece at the receiver.
    struct chunk_t {
        std::string destPath;
        Poco::Int64 pieceOffset = 0;
        Poco::Int64 pieceSize = 0;
    };

    CoreFileTransferSvc();
    explicit CoreFileTransferSvc(std::shared_ptr<const TransferEnvironment> environment);
    ~CoreFileTransferSvc() override;

    bool init(const std::string& path) override;
    const std::string& name() const override;
    /// Registers with the dispatcher and starts the service thread.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Unregisters, cancels the event subscriptions, ends the thread and waits for it;
    /// messages still queued are dropped.
    bool shutdown() override;
    /// Queues the message for the service thread.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    /// The service thread's loop; returns once shutdown() asks it to.
    void run() override;

private:
    typedef void (CoreFileTransferSvc::*Handler)(Data::MessagePtr&);
    struct DispatchRow {
        const char* operation;
        int source;
        int role;
        int location;
        Handler handler;
    };
    static const DispatchRow kDispatchTable[];

    void serve(Data::MessagePtr& message);
    void dispatch(Data::MessagePtr& message);
    void joinThread();

    // The frame.
    void registerForEvents();
    void unregisterEvents();
    void handleEvent(Data::MessagePtr& message);
    /// Ends the peer's transfers, both ways, with their failure reported, and removes its
    /// authorisations.
    void cleanup(const Data::PeerID& peer);
    /// Ends every transfer with its failure reported and empties the tables.
    void cleanup();
    /// "TIMER": on the silence timer's tick, ends the transfers whose peers have been silent.
    void handleTimer(Data::MessagePtr& message);
    void endSilentTransfers(Poco::UInt64 now);
    /// Notes that `peer` was heard of now for a transfer, whose time `heard` is.
    void noteHeard(const std::string& peer, Poco::UInt64& heard);
    void sendMessage(const Data::MessagePtr& message, const std::string& groupId, int channel);
    void post(const Data::MessagePtr& message);
    void handleTransferData(Data::MessagePtr& message);
    void refuseTransferData(const Data::MessagePtr& message);
    void replyTransferData(const Data::MessagePtr& request, const std::string& body);
    void raiseFileRecvStartEvent(const std::string& sourcePeer, const std::string& origOwnerPeer,
                                 const std::string& groupId, const std::string& fileName,
                                 Poco::Int64 offset, Poco::Int64 size,
                                 const std::string& sourceService, Poco::Int64 fullSize,
                                 const std::string& token, const std::string& pieceChecksum,
                                 const Data::AuthKey& peerKey);
    void raiseFileRecvdEvent(const std::string& origOwnerPeer, const std::string& sourcePeer,
                             const std::string& groupId, const std::string& fileName,
                             Poco::Int64 offset, Poco::Int64 size, Poco::UInt32 complete,
                             const std::string& fullChecksum, const std::string& sourceService,
                             Poco::Int64 fullSize, const std::string& token,
                             const Data::AuthKey& peerKey);
    void raiseFileRejectEvent(const std::string& sourcePeer, const std::string& origOwnerPeer,
                              const std::string& groupId, const std::string& fileName,
                              Poco::Int64 offset, Poco::Int64 size,
                              const std::string& sourceService, Poco::Int64 fullSize,
                              const std::string& token, const Data::AuthKey& peerKey);
    void reportProgress(const std::string& service, const std::string& fileName, Poco::Int64 offset,
                        Poco::Int64 fullSize, const std::string& token);
    /// Reads the fields of a piece that a request row ("FILE_TX_REQ", "INIT_RECEIVE_FILE")
    /// gives: its peers, group, offset and size, service and token.
    static void readPiece(Data::VariantRow& row, piece_t& piece);
    /// "FILE_RECEIVED" (complete, full checksum "none") or "FILE_REJECTED" for the piece
    /// under `fileName`, its service told under `key`.
    void reportReceived(const piece_t& piece, const std::string& fileName,
                        const Data::AuthKey& key);
    void reportRejected(const piece_t& piece, const std::string& fileName,
                        const Data::AuthKey& key);
    /// Signals `event` to its subscribers (internal key) and tells `service` directly under
    /// `peerKey`, the key of the peer message that caused it: a peer names the service, so
    /// the service learns that the event comes from the network.
    void raiseEvent(const std::string& event, const std::string& service,
                    const Data::VariantRow& info, const Data::AuthKey& peerKey);

    // The sender (FileTransferSender.cpp).
    void handleSendFile(Data::MessagePtr& message);
    void handleGetChunk(Data::MessagePtr& message);
    void handleAuthRemoveMsg(Data::MessagePtr& message);
    void handleAbandonTransfers(Data::MessagePtr& message);
    /// Lets the peer pull the path for the piece the request row gives, on behalf of its
    /// service; the record, read from the row and heard of now.
    piece_t& addAuthRecord(const Data::PeerID& peer, const std::string& path,
                           Data::VariantRow& request);
    void removeAuthRecord(const Data::PeerID& peer, const std::string& path);
    bool checkAuth(const Data::PeerID& peer, const std::string& service) const;
    bool checkAuth(const Data::PeerID& peer, const std::string& path,
                   const std::string& service) const;
    void cleanAuth(const Data::PeerID& peer);
    void sendAuthRemoveMsg(const Data::PeerID& peer, const std::string& path,
                           const std::string& groupId);
    /// Ends the sending of the path to the peer (the peer's text form): tells its service
    /// "FILE_REJECTED" and removes the path from the peer's record. `why` follows the piece
    /// in the log line.
    void failSending(const std::string& peer, const std::string& path, const std::string& why);
    /// Ends, as failSending() does, every sending for which `why` gives a reason (the text
    /// that follows the piece in the log line); one it gives none goes on.
    void failSendings(
        const std::function<std::string(const std::string& peer, const piece_t& piece)>& why);
    /// Answers a chunk request that will not be served with "CANCEL_TRANSFER", so that its
    /// receiver ends the transfer.
    void cancelRequest(const Data::PeerID& peer, const std::string& destination,
                       const std::string& groupId);
    Data::MessagePtr peerMessage(const std::string& operation, const Data::PeerID& toPeer) const;

    // The receiver (FileTransferReceiver.cpp).
    void handleInitReceiveFile(Data::MessagePtr& message);
    void handleChunkData(Data::MessagePtr& message);
    void handleSkipChunk(Data::MessagePtr& message);
    void handleCancelMsg(Data::MessagePtr& message);
    /// Asks for the piece's next chunks, as many as keep the environment's number of
    /// requests outstanding (an empty piece: one request of no bytes).
    void getFileChunk(chunk_t& chunk, bool afterSkip);
    /// Sends the chunk request of `size` bytes at `offset` and records it as outstanding.
    void askChunk(transfer_t& entry, const chunk_t& chunk, Poco::Int64 offset, Poco::Int64 size);
    /// Counts the answered requests at the front of the entry's outstanding ones; true when
    /// the piece is then complete.
    static bool countAnswered(transfer_t& entry, const chunk_t& chunk);
    bool isAcceptedDestination(const std::string& destPath) const;
    /// The entry an answer ("CHUNK_DATA", "SKIP_CHUNK") counts for, or end(): the piece's
    /// entry when its source peer sent the answer and the answer repeats the outstanding
    /// request. The entry then notes that its peer answered.
    std::map<std::string, transfer_t>::iterator answeredEntry(const Data::MessagePtr& message,
                                                              const chunk_t& chunk);
    void completePiece(const std::map<std::string, transfer_t>::iterator& entry,
                       const chunk_t& chunk, const Data::MessagePtr& message, const char* where,
                       bool removeFirst);
    void deleteMarker(const std::string& destPath, const char* where);
    void eraseTransfers(const std::string& peer, const std::string& path,
                        const std::string& groupId);
    /// Ends a piece that cannot go on: tells its service "FILE_REJECTED" and erases the
    /// entry (what it wrote stays); the entry after it. `why` follows the piece in the log
    /// line.
    std::map<std::string, transfer_t>::iterator failReceiving(
        std::map<std::string, transfer_t>::iterator entry, const std::string& why);

    std::map<std::string, transfer_t> m_activeList;
    std::atomic<bool> m_stop;
    Poco::Thread m_thread;
    bool m_threadStarted;
    System::MessageDispatcher* m_dispatcher;
    Poco::FastMutex m_mutex;
    const std::string m_name;
    Poco::NotificationQueue m_queue;
    /// Which peers may pull which paths: by the peer's text form, the pieces this computer
    /// sends it by their source paths as the local requests gave them.
    std::map<std::string, std::map<std::string, piece_t>> m_authRecords;
    std::set<std::string> m_authServices;
    /// For each peer with transfers here either way, when it was last heard of for any of
    /// them (the environment's milliseconds); a tick forgets the peers without transfers.
    std::map<std::string, Poco::UInt64> m_peerHeard;
    std::shared_ptr<const TransferEnvironment> m_environment;
};

}  // namespace Core
}  // namespace Orvane

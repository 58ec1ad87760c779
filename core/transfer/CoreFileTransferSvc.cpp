/*
 * Runs the service's message loop and the bookkeeping shared by its sending and receiving halves.
 * Messages queued by onMessage() are taken by one thread, pass the profile check in serve() and
 * the key check in dispatch(), and then reach a handler from the table. Disconnects, logouts and
 * timer ticks come through the same queue, so the code that ends transfers walks the tables
 * without a lock. What the service sends leaves through post(), which needs the dispatcher that
 * startup() stores. The outcome of a piece goes out twice, as an event for subscribers and as a
 * message to the piece's own service.
 */
#include "CoreFileTransferSvc.h"

#include "TransferSupport.h"

#include "orvane/context/ErrorUtil.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>
#include <boost/make_shared.hpp>

#include <exception>
#include <set>
#include <utility>

namespace Orvane {
namespace Core {

using Transfer::transferLogger;

namespace {

const char* const kTransferRun = "Orvane::Core::CoreFileTransferSvc::run";
const char* const kTransferHandleEvent = "Orvane::Core::CoreFileTransferSvc::handleEvent";

// The table keeps these levels as plain ints; dispatch() casts each back to its enum type for the
// check.
constexpr int kInternal = Data::AuthKey::AUTH_SOURCE_INTERNAL;
constexpr int kUi = Data::AuthKey::AUTH_SOURCE_UI;
constexpr int kNetwork = Data::AuthKey::AUTH_SOURCE_NETWORK;
constexpr int kOwner = Data::AuthKey::AUTH_ROLE_OWNER;
constexpr int kGroup = Data::AuthKey::AUTH_ROLE_GROUP;
constexpr int kLocal = Data::AuthKey::AUTH_LOCATION_LOCAL;
constexpr int kAnywhere = Data::AuthKey::AUTH_LOCATION_REMOTE;

// Gives the digits alone, for example FF for 255; the callers write the 0x in front themselves.
std::string hexId(const Util::ErrorLog& log)
{
    return Poco::NumberFormatter::formatHex(log.logId());
}

}  // namespace

// Who may ask for what: the minimum source, role and location of the message's key.
const CoreFileTransferSvc::DispatchRow CoreFileTransferSvc::kDispatchTable[] = {
    {Transfer::kFileTxReq, kInternal, kOwner, kLocal, &CoreFileTransferSvc::handleSendFile},
    {Transfer::kInitReceiveFile, kNetwork, kGroup, kAnywhere,
     &CoreFileTransferSvc::handleInitReceiveFile},
    {Transfer::kGetChunk, kNetwork, kGroup, kAnywhere, &CoreFileTransferSvc::handleGetChunk},
    {Transfer::kChunkData, kNetwork, kGroup, kAnywhere, &CoreFileTransferSvc::handleChunkData},
    {Transfer::kSkipChunk, kNetwork, kGroup, kAnywhere, &CoreFileTransferSvc::handleSkipChunk},
    {Transfer::kCancelTransfer, kNetwork, kGroup, kAnywhere, &CoreFileTransferSvc::handleCancelMsg},
    {Transfer::kBootEventNotification, kInternal, kOwner, kLocal,
     &CoreFileTransferSvc::handleEvent},
    {Transfer::kTransferData, kUi, kOwner, kAnywhere, &CoreFileTransferSvc::handleTransferData},
    {Transfer::kAbandonTransfers, kInternal, kOwner, kLocal,
     &CoreFileTransferSvc::handleAbandonTransfers},
    {Transfer::kRemoveFtAuth, kNetwork, kGroup, kAnywhere,
     &CoreFileTransferSvc::handleAuthRemoveMsg},
    {Transfer::kTimer, kInternal, kOwner, kLocal, &CoreFileTransferSvc::handleTimer},
};

// Uses the default environment; the other constructor lets the caller supply the clock and the
// login state that the service reads.
CoreFileTransferSvc::CoreFileTransferSvc()
    : CoreFileTransferSvc(std::make_shared<TransferEnvironment>())
{
}

// The dispatcher stays null until startup(), and until then post() drops what it is given.
CoreFileTransferSvc::CoreFileTransferSvc(std::shared_ptr<const TransferEnvironment> environment)
    : m_stop(false),
      m_thread("CoreFTS"),
      m_threadStarted(false),
      m_dispatcher(nullptr),
      m_name("CoreFTS"),
      m_environment(std::move(environment))
{
}

// Covers an object destroyed without shutdown(). After a shutdown joinThread() returns at once,
// and the extra item is released with the queue.
CoreFileTransferSvc::~CoreFileTransferSvc()
{
    m_stop = true;
    // An item, not a wake-up: one that comes before the thread waits would be lost.
    m_queue.enqueueUrgentNotification(new Poco::Notification);
    joinThread();
}

bool CoreFileTransferSvc::init(const std::string&) { return true; }

const std::string& CoreFileTransferSvc::name() const { return m_name; }

bool CoreFileTransferSvc::startup(System::MessageDispatcher* dispatcher)
{
    // Stored before the thread starts, because run() begins by posting its subscriptions through
    // this pointer.
    m_dispatcher = dispatcher;
    registerWith(dispatcher);
    // Allows a start after an earlier shutdown(), which left the flag set; run() would otherwise
    // leave without serving a message.
    m_stop = false;
    m_thread.start(*this);
    m_threadStarted = true;
    return true;
}

bool CoreFileTransferSvc::shutdown()
{
    transferLogger().trace("Shutdown file transfer service");
    if (m_dispatcher != nullptr) {
        // Registration and subscriptions are withdrawn before the thread is told to stop, so that
        // new messages cease to be sent to a service that no longer serves them.
        unregisterFrom(m_dispatcher);
        unregisterEvents();
    }
    // Set before the item is queued: a thread woken by the item must find the flag already up, or
    // it would pass over the item and wait again.
    m_stop = true;
    // An item, not a wake-up: one that comes before the thread waits would be lost.
    m_queue.enqueueUrgentNotification(new Poco::Notification);
    joinThread();
    // Done after the join, when the service thread no longer reads the queue. It also removes the
    // stop item if the thread left on the flag without taking it.
    m_queue.clear();
    return true;
}

// Both shutdown() and the destructor come here. The flag makes the second call, or a call on a
// service that was never started, return without joining.
void CoreFileTransferSvc::joinThread()
{
    if (!m_threadStarted) return;
    m_thread.join();
    m_threadStarted = false;
}

void CoreFileTransferSvc::onMessage(const void*, Data::MessagePtr& message)
{
    // Serialises the callers that deliver messages; the service thread dequeues without taking
    // this mutex.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    Poco::Notification::Ptr work(new System::MessageWorkNotification(message));
    // An abandon overtakes chunk messages already waiting, so those reach their handlers when the
    // transfers are already gone. Each one goes to the very front, so of two abandons waiting
    // together the later is served first.
    if (message->getOperation() == Transfer::kAbandonTransfers)
        m_queue.enqueueUrgentNotification(work);
    else
        m_queue.enqueueNotification(work);
}

void CoreFileTransferSvc::run()
{
    transferLogger().trace(m_name + "  service started...");
    // Made anew on each start, since shutdown() withdraws the subscriptions and stops the timer.
    registerForEvents();
    while (!m_stop) {
        // The queue hands over its reference to the item, and the AutoPtr releases it at the end
        // of each turn.
        Poco::AutoPtr<Poco::Notification> work(m_queue.waitDequeueNotification());
        // The flag is tested again after the wait: an item taken once it is set is dropped
        // unserved, even when it is real work and not the stop item.
        if (m_stop || work.isNull()) {
            transferLogger().trace("CoreFTS thread stopping");
            break;
        }
        // A stop item left from an earlier run carries no message.
        auto* item = dynamic_cast<System::MessageWorkNotification*>(work.get());
        if (item == nullptr) continue;
        Data::MessagePtr message = item->message();
        serve(message);
    }
}

// Exceptions from the handlers end here, so a message that fails costs only itself and the loop
// goes on with the next one.
void CoreFileTransferSvc::serve(Data::MessagePtr& message)
{
    try {
        const std::string& operation = message->getOperation();
        // Event notifications pass without a profile because the logout event may be served when
        // the profile is already out, and its cleanup must still run.
        if (!m_environment->isProfileLoggedIn() && operation != Transfer::kBootEventNotification) {
            // The silence timer ticks whether or not a profile is logged in.
            if (operation == Transfer::kTimer) return;
            transferLogger().trace(m_name + " : No profile logged in. Ignoring requests");
            // A browser waits for its answer: it is told at once instead.
            if (operation == Transfer::kTransferData) refuseTransferData(message);
            return;
        }
        dispatch(message);
    } catch (const Poco::Exception& e) {
        transferLogger().error(std::string(kTransferRun) + " - Caught unhandled Poco exception [" +
                               e.message() + "]");
        auto log = boost::make_shared<Util::ErrorLog>(
            m_name + "::BOOT_FILE_TRANSFER_POCO_EXCEPTION", kTransferRun);
        Util::ErrorUtil::commitLogWithMessage(log, m_name, message);
    } catch (const std::exception& e) {
        transferLogger().error(m_name + ":" + kTransferRun + ": Caught [" + e.what() + "]");
    } catch (...) {
        transferLogger().error(std::string(kTransferRun) + " - Caught unhandled exception ");
        auto log = boost::make_shared<Util::ErrorLog>(
            m_name + "::BOOT_FILE_TRANSFER_POCO_EXCEPTION", kTransferRun);
        Util::ErrorUtil::commitLogWithMessage(log, m_name, message);
    }
}

// The first row with the operation decides. A known operation returns from inside the loop whether
// or not its key passes, so the code after the loop is reached only by operations that have no
// row.
void CoreFileTransferSvc::dispatch(Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    for (const DispatchRow& row : kDispatchTable) {
        if (operation != row.operation) continue;
        if (!Util::checkAuthentication(message, static_cast<Data::AuthKey::AuthSource>(row.source),
                                       static_cast<Data::AuthKey::AuthRole>(row.role),
                                       static_cast<Data::AuthKey::AuthLocation>(row.location))) {
            transferLogger().error(m_name + " : Failed Authentication for " + operation);
            if (operation == Transfer::kTransferData) refuseTransferData(message);
            return;
        }
        (this->*row.handler)(message);
        return;
    }
    auto log = boost::make_shared<Util::ErrorLog>(m_name + "::BOOT_FILE_TRANSFER_UNKNOWN_OP",
                                                  kTransferRun);
    transferLogger().error(std::string(kTransferRun) + ":Unknown Operation [" + operation +
                           "] received." + "Error 0x" + hexId(*log) + " logged");
    Util::ErrorUtil::commitLogWithMessage(log, m_name, message);
}

void CoreFileTransferSvc::registerForEvents()
{
    // The two event names must equal those handleEvent() compares, and the timer's tag must equal
    // the one handleTimer() tests; otherwise the notifications arrive but end no transfer.
    post(Util::MessageUtil::createNewEventNotifierSubscribeMessage(m_name, "PEER_DISCONNECT"));
    post(Util::MessageUtil::createNewEventNotifierSubscribeMessage(m_name,
                                                                   "BOOT_PROFILE_LOGOUT_EVENT"));
    post(Util::MessageUtil::createNewTimerStartMessage(m_name, Transfer::kSilenceTimer,
                                                       Transfer::kSilenceCheckMs, -1));
}

// The counterpart of registerForEvents(): one message drops all event subscriptions, while the
// timer has to be stopped by its tag.
void CoreFileTransferSvc::unregisterEvents()
{
    post(Util::MessageUtil::createNewEventNotifierUnSubscribeAllMessage(m_name));
    post(Util::MessageUtil::createNewTimerStopMessage(m_name, Transfer::kSilenceTimer));
}

// Without a dispatcher the message is dropped silently, so callers need no test of their own but
// also get no sign of it.
void CoreFileTransferSvc::post(const Data::MessagePtr& message)
{
    if (m_dispatcher != nullptr) m_dispatcher->postMessage(message);
}

// Both subscribed events arrive under one operation and are told apart by name. An unknown name
// changes no table; it is logged together with its message.
void CoreFileTransferSvc::handleEvent(Data::MessagePtr& message)
{
    const std::string event = (*message)["EVENT"]["EVENT_NAME"].getString();
    if (event == "PEER_DISCONNECT") {
        cleanup(Data::PeerID((*message)["Network"]["PeerID"].getString()));
    } else if (event == "BOOT_PROFILE_LOGOUT_EVENT") {
        cleanup();
    } else {
        auto log = boost::make_shared<Util::ErrorLog>(m_name + "::BOOT_FILE_TRANSFER_UNKNOWN_EVENT",
                                                      kTransferHandleEvent);
        transferLogger().error(std::string(kTransferHandleEvent) + ":" + m_name +
                               ":Unknown event [" + event + "] received." + "Error 0x" +
                               hexId(*log) + " logged");
        Util::ErrorUtil::commitLogWithMessage(log, m_name, message);
    }
}

void CoreFileTransferSvc::cleanup(const Data::PeerID& peer)
{
    // The tables hold peers in text form, so the comparisons and the erase below use this one
    // conversion.
    const std::string text = peer.toString();
    for (auto it = m_activeList.begin(); it != m_activeList.end();) {
        // The erased entry's iterator is no longer valid, so the loop continues from the one
        // failReceiving() returns and steps on by itself only when nothing was erased. With
        // entries A and B from the same peer, ending A gives B, which is then tested in turn; a
        // further step would pass over it.
        if (it->second.sourcePeer == text)
            it = failReceiving(it, ": the peer disconnected");
        else
            ++it;
    }
    failSendings([&](const std::string& to, const piece_t&) {
        return to == text ? ": the peer disconnected" : std::string();
    });
    // Comes after failSendings(), because the records hold the service names and piece data from
    // which the failures are reported.
    cleanAuth(peer);
    m_peerHeard.erase(text);
}

void CoreFileTransferSvc::cleanup()
{
    failSendings([](const std::string&, const piece_t&) { return ": the profile logs out"; });
    for (auto it = m_activeList.begin(); it != m_activeList.end();)
        it = failReceiving(it, ": the profile logs out");
    // The tables are emptied only after both kinds of transfer were reported, since the reports
    // are built from their entries. The clears also remove what no report covers, such as the
    // authorised services and the times peers were heard of.
    m_authRecords.clear();
    m_authServices.clear();
    m_activeList.clear();
    m_peerHeard.clear();
}

void CoreFileTransferSvc::handleTimer(Data::MessagePtr& message)
{
    // Ticks with another tag are ignored.
    if ((*message)["TimerService"]["Tag"].getString() != Transfer::kSilenceTimer) return;
    endSilentTransfers(m_environment->milliseconds());
}

// Writes one clock reading both to the transfer's own time and to the peer's. `heard` must
// therefore refer to the field inside the table's entry and not to a copy, or the transfer would
// seem to stay silent.
void CoreFileTransferSvc::noteHeard(const std::string& peer, Poco::UInt64& heard)
{
    heard = m_environment->milliseconds();
    m_peerHeard[peer] = heard;
}

// The caller reads the clock once, so all transfers of a tick are measured against the same
// moment.
void CoreFileTransferSvc::endSilentTransfers(Poco::UInt64 now)
{
    // A peer is kept if it sends us a piece or has a record to pull one. Dropping the others keeps
    // m_peerHeard from growing with every peer ever met.
    std::set<std::string> peers;
    for (const auto& entry : m_activeList) peers.insert(entry.second.sourcePeer);
    for (const auto& record : m_authRecords) peers.insert(record.first);
    for (auto it = m_peerHeard.begin(); it != m_peerHeard.end();) {
        if (peers.count(it->first) == 0)
            it = m_peerHeard.erase(it);
        else
            ++it;
    }
    auto silent = [&](const std::string& peer, Poco::UInt64 heard) {
        const auto known = m_peerHeard.find(peer);
        // A peer without a time of its own is judged by the transfer's time, so isSilent() then
        // gets the same value twice.
        const Poco::UInt64 peerHeard = known == m_peerHeard.end() ? heard : known->second;
        return Transfer::isSilent(now, heard, peerHeard, Transfer::kPeerSilenceMs,
                                  Transfer::kTransferSilenceMs);
    };
    auto seconds = [now](Poco::UInt64 heard) {
        // The times are unsigned, so a `heard` later than `now` would wrap to a huge number; it
        // gives 0 instead. The division drops the remainder: 95500 and 5000 ms give 90 s.
        return std::to_string((heard < now ? now - heard : 0) / 1000);
    };

    for (auto it = m_activeList.begin(); it != m_activeList.end();) {
        if (silent(it->second.sourcePeer, it->second.heard))
            it = failReceiving(it, ": no answer for " + seconds(it->second.heard) + " s");
        else
            ++it;
    }
    // The peer's time enters the decision through silent(), but the log text counts from the
    // piece's own time, the last moment a chunk of this piece was asked for.
    failSendings([&](const std::string& peer, const piece_t& piece) {
        return silent(peer, piece.heard) ? ": asked for no chunk for " + seconds(piece.heard) + " s"
                                         : std::string();
    });
}

// The channel is set on the network wrapper and not on the inner message, so it has to follow the
// wrapping and precede the post.
void CoreFileTransferSvc::sendMessage(const Data::MessagePtr& message, const std::string& groupId,
                                      int channel)
{
    Data::MessagePtr wrapper =
        Util::MessageUtil::prepareNetworkMessage(message, Data::AuthKey::AUTH_ROLE_GROUP, groupId);
    (*wrapper)["Network"]["Channel"] = Data::VariantField(static_cast<int>(channel));
    post(wrapper);
}

// Lists only the pieces being received; sendings, kept in m_authRecords, do not appear. With
// nothing being received the reply is an empty transferdata element.
void CoreFileTransferSvc::handleTransferData(Data::MessagePtr& message)
{
    std::string xml = "<transferdata>";
    for (const auto& entry : m_activeList) {
        xml += "<transferitem><filename>";
        Util::EncodeString(entry.first, xml);
        xml += "</filename><remotepeer>";
        Util::EncodeString(entry.second.sourcePeer, xml);
        // The offset counts bytes that arrived without a gap. With bytes 0 to 999 counted and 2000
        // to 2999 come early, it stays at 1000 until the chunk between them arrives.
        xml += "</remotepeer><currentoffset>" + std::to_string(entry.second.currentOffset) +
               "</currentoffset><fullsize>" + std::to_string(entry.second.fullSize) +
               "</fullsize></transferitem>";
    }
    xml += "</transferdata>";
    replyTransferData(message, xml);
}

// Reached from serve() when no profile is logged in and from dispatch() when the key fails the
// check; both cases give the caller the same answer.
void CoreFileTransferSvc::refuseTransferData(const Data::MessagePtr& message)
{
    // Only a caller that waits is answered: the sync proxy notes any other reply as an error.
    if (Util::MessageUtil::getSyncProxyToken(message).empty()) return;
    replyTransferData(message,
                      Util::HTTP::getXMLResult("AuthenticationFailed", false,
                                               Orvane::PoManager()->getTranslation("Bad Role")));
}

void CoreFileTransferSvc::replyTransferData(const Data::MessagePtr& request,
                                            const std::string& body)
{
    Data::MessagePtr reply = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(m_name);
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // The token is copied from the request, which ties this reply to the caller that waits for it.
    Util::MessageUtil::addSyncProxy(reply, Util::MessageUtil::getSyncProxyToken(request));
    // A refusal is sent with status 200 too, so a caller has to read the body to tell it from a
    // list.
    Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    reply->setAuthKey(Util::MessageUtil::internalKey());
    post(reply);
}

// Two messages are needed because each carries a single key: subscribers get the event under the
// internal key, the service under the key passed in. Both hold the same row, and the event's name
// serves as the operation of the direct message.
void CoreFileTransferSvc::raiseEvent(const std::string& event, const std::string& service,
                                     const Data::VariantRow& info, const Data::AuthKey& peerKey)
{
    Data::MessagePtr signal = Util::MessageUtil::createNewEventMessage(event);
    (*signal)[Transfer::kInfoRow] = info;
    signal->setAuthKey(Util::MessageUtil::internalKey());
    post(signal);

    Data::MessagePtr direct(new Data::Message(m_name, service, event));
    (*direct)[Transfer::kInfoRow] = info;
    direct->setAuthKey(peerKey);
    post(direct);
}

// This row carries the piece's checksum, where the row of a received piece has the full file's
// checksum and a completion flag. A service that reads these rows can't expect one set of fields
// in all of them.
void CoreFileTransferSvc::raiseFileRecvStartEvent(
    const std::string& sourcePeer, const std::string& origOwnerPeer, const std::string& groupId,
    const std::string& fileName, Poco::Int64 offset, Poco::Int64 size,
    const std::string& sourceService, Poco::Int64 fullSize, const std::string& token,
    const std::string& pieceChecksum, const Data::AuthKey& peerKey)
{
    Data::VariantRow info;
    info["FILE_ORIG_OWNER_PEER"] = origOwnerPeer;
    info["FILE_SOURCE_PEER"] = sourcePeer;
    info["FILE_GROUP_ID"] = groupId;
    info["FILE_NAME"] = fileName;
    info["FileReqOffset"] = Transfer::number(offset);
    info["FILE_CHUNK_SIZE"] = Transfer::number(size);
    info["FILE_SOURCE_SVC"] = sourceService;
    info["FILE_FULL_SIZE"] = Transfer::number(fullSize);
    info["FILE_TOKEN"] = token;
    info["FilePieceChksum"] = pieceChecksum;
    raiseEvent(Transfer::kRecvStarted, sourceService, info, peerKey);
    transferLogger().trace("Sent \"" + std::string(Transfer::kRecvStarted) + "\" to " +
                           sourceService);
}

// The original owner comes first here and the source peer second, the reverse of the other two
// raise methods. Both are strings, so a call with the two swapped compiles and reports the wrong
// peers.
void CoreFileTransferSvc::raiseFileRecvdEvent(
    const std::string& origOwnerPeer, const std::string& sourcePeer, const std::string& groupId,
    const std::string& fileName, Poco::Int64 offset, Poco::Int64 size, Poco::UInt32 complete,
    const std::string& fullChecksum, const std::string& sourceService, Poco::Int64 fullSize,
    const std::string& token, const Data::AuthKey& peerKey)
{
    Data::VariantRow info;
    info["FILE_ORIG_OWNER_PEER"] = origOwnerPeer;
    info["FILE_SOURCE_PEER"] = sourcePeer;
    info["FILE_GROUP_ID"] = groupId;
    info["FILE_NAME"] = fileName;
    info["FileReqOffset"] = Transfer::number(offset);
    info["FILE_CHUNK_SIZE"] = Transfer::number(size);
    info["FILE_COMPLETE"] = Data::VariantField(static_cast<unsigned int>(complete));
    info["FileFullChksum"] = fullChecksum;
    info["FILE_SOURCE_SVC"] = sourceService;
    info["FILE_FULL_SIZE"] = Transfer::number(fullSize);
    info["FILE_TOKEN"] = token;
    raiseEvent(Transfer::kReceived, sourceService, info, peerKey);
}

// The row tells which piece failed but not why: it has no reason, checksum or completion flag.
void CoreFileTransferSvc::raiseFileRejectEvent(const std::string& sourcePeer,
                                               const std::string& origOwnerPeer,
                                               const std::string& groupId,
                                               const std::string& fileName, Poco::Int64 offset,
                                               Poco::Int64 size, const std::string& sourceService,
                                               Poco::Int64 fullSize, const std::string& token,
                                               const Data::AuthKey& peerKey)
{
    Data::VariantRow info;
    info["FILE_ORIG_OWNER_PEER"] = origOwnerPeer;
    info["FILE_SOURCE_PEER"] = sourcePeer;
    info["FILE_GROUP_ID"] = groupId;
    info["FILE_NAME"] = fileName;
    info["FileReqOffset"] = Transfer::number(offset);
    info["FILE_CHUNK_SIZE"] = Transfer::number(size);
    info["FILE_SOURCE_SVC"] = sourceService;
    info["FILE_FULL_SIZE"] = Transfer::number(fullSize);
    info["FILE_TOKEN"] = token;
    raiseEvent(Transfer::kRejected, sourceService, info, peerKey);
}

// Leaves fullSize and heard as they were, 0 in a fresh piece_t. A caller that reports from the
// piece has to fill in fullSize itself.
void CoreFileTransferSvc::readPiece(Data::VariantRow& row, piece_t& piece)
{
    piece.origOwnerPeer = Transfer::textField(row, Transfer::kOwnerPeer);
    piece.sourcePeer = Transfer::textField(row, Transfer::kSourcePeer);
    piece.groupId = Transfer::textField(row, Transfer::kGroupId);
    piece.pieceOffset = Transfer::numberField(row, Transfer::kPieceOffset);
    piece.pieceSize = Transfer::numberField(row, Transfer::kPieceSize);
    piece.sourceService = Transfer::textField(row, Transfer::kSourceService);
    piece.token = Transfer::textField(row, Transfer::kToken);
}

// The file name is passed separately because piece_t has none. FILE_CHUNK_SIZE gets the size of
// the whole piece: one of 50000 bytes at offset 100000 is reported with these two numbers, however
// many chunks brought it.
void CoreFileTransferSvc::reportReceived(const piece_t& piece, const std::string& fileName,
                                         const Data::AuthKey& key)
{
    raiseFileRecvdEvent(piece.origOwnerPeer, piece.sourcePeer, piece.groupId, fileName,
                        piece.pieceOffset, piece.pieceSize, 1, "none", piece.sourceService,
                        piece.fullSize, piece.token, key);
}

void CoreFileTransferSvc::reportRejected(const piece_t& piece, const std::string& fileName,
                                         const Data::AuthKey& key)
{
    // The source peer goes before the original owner here, unlike in reportReceived(), to match
    // the parameters of raiseFileRejectEvent().
    raiseFileRejectEvent(piece.sourcePeer, piece.origOwnerPeer, piece.groupId, fileName,
                         piece.pieceOffset, piece.pieceSize, piece.sourceService, piece.fullSize,
                         piece.token, key);
}

// Tells just the one service, without the event for subscribers that raiseEvent() adds, and under
// the internal key, since no peer's key is passed in.
void CoreFileTransferSvc::reportProgress(const std::string& service, const std::string& fileName,
                                         Poco::Int64 offset, Poco::Int64 fullSize,
                                         const std::string& token)
{
    Data::MessagePtr progress(new Data::Message(m_name, service, Transfer::kProgress));
    // A reference into the message's own row, so the fields must be filled before the message is
    // posted.
    Data::VariantRow& info = (*progress)[Transfer::kInfoRow];
    info["FILE_NAME"] = fileName;
    info["FileReqOffset"] = Transfer::number(offset);
    info["FILE_FULL_SIZE"] = Transfer::number(fullSize);
    info["FILE_TOKEN"] = token;
    progress->setAuthKey(Util::MessageUtil::internalKey());
    post(progress);
    transferLogger().trace("Sent \"" + std::string(Transfer::kProgress) + "\" to " + service);
}

}  // namespace Core
}  // namespace Orvane

// The receiver's side of a transfer: accepting a piece, asking for it chunk by chunk,
// writing what arrives and finishing.

#include "CoreFileTransferSvc.h"
#include "TransferSupport.h"

#include "orvane/context/AccessTests.h"
#include "orvane/context/ErrorUtil.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/Sleeper.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberFormatter.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace Orvane {
namespace Core {

using Transfer::numberField;
using Transfer::peerUserName;
using Transfer::textField;
using Transfer::transferLogger;

namespace {

// These prefixes open the log messages of the handlers below; kReceiverChunkData and
// kReceiverSkipChunk are also handed to completePiece, so that the log shows which kind of answer
// finished a piece.
const char* const kReceiverInit = "Orvane::Core::CoreFileTransferSvc::handleInitReceiveFile";
const char* const kReceiverGetFileChunk = "Orvane::Core::CoreFileTransferSvc::getFileChunk";
const char* const kReceiverChunkData = "Orvane::Core::CoreFileTransferSvc::handleChunkData";
const char* const kReceiverSkipChunk = "Orvane::Core::CoreFileTransferSvc::handleSkipChunk";
const char* const kReceiverCancel = "Orvane::Core::CoreFileTransferSvc::handleCancelMsg";
const char* const kReceiverFail = "Orvane::Core::CoreFileTransferSvc::failReceiving";

/// Write attempts of one chunk before it is asked for again, and the pause between them.
constexpr int kReceiverWriteAttempts = 5;
// With five attempts there are at most four pauses, so a chunk that can't be written holds its
// handler in sleep for up to 4 x 500 = 2000 ms before it is asked for again.
constexpr long kReceiverWritePauseMs = 500;

std::string pieceText(const CoreFileTransferSvc::chunk_t& chunk)
{
    return "[" + chunk.destPath + "][" + std::to_string(chunk.pieceOffset) + "][" +
           std::to_string(chunk.pieceSize) + "]";
}

/// The piece a received message names.
CoreFileTransferSvc::chunk_t chunkOf(Data::VariantRow& row)
{
    // The path is converted to native form before it is used, because it becomes part of the key
    // into m_activeList: the handlers that look a piece up and the one that stores it must build
    // the same text.
    CoreFileTransferSvc::chunk_t chunk;
    chunk.destPath = Util::convertPathToNative(textField(row, Transfer::kDestinationPath));
    chunk.pieceOffset = numberField(row, Transfer::kPieceOffset);
    chunk.pieceSize = numberField(row, Transfer::kPieceSize);
    return chunk;
}

/// Writes `length` bytes at `offset` of an existing file; false when the seek fails. Open,
/// write and close failures throw.
bool writeChunk(const std::string& path, Poco::Int64 offset, const unsigned char* bytes,
                Poco::UInt64 length)
{
    // Opening for both reading and writing keeps the present contents, so chunks written earlier
    // survive. It also fails when the file doesn't exist, which is why handleChunkData creates the
    // file first.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!out.is_open()) throw Poco::OpenFileException(path);
    if (!Util::largeFileSeekp(out, offset)) return false;
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    // Closing flushes what is still buffered and sets the fail state if that goes wrong, so the
    // single test after it covers the write, the flush and the close.
    out.close();
    if (out.fail()) throw Poco::WriteFileException(path);
    return true;
}

}  // namespace

// Decides whether a peer may name this path as a destination. Without a user data folder nothing
// is accepted, and the path must pass isAllowedFile, lie inside that folder and not be the folder
// itself; the last test compares canonical paths so that another spelling of the folder is
// recognised too.
bool CoreFileTransferSvc::isAcceptedDestination(const std::string& destPath) const
{
    const std::string folder = m_environment->userDataFolder();
    if (folder.empty() || !Util::isAllowedFile(destPath)) return false;
    return Util::isPathInside(destPath, folder) &&
           Util::canonicalPath(destPath) != Util::canonicalPath(folder);
}

// Answers a peer's offer of a piece. The checks run from destination to size to a transfer already
// running to data already on disk, and each can end the call; m_activeList gets the entry only
// when all have let it through, so a refused offer leaves nothing to undo.
void CoreFileTransferSvc::handleInitReceiveFile(Data::MessagePtr& message)
{
    Data::VariantRow& row = Transfer::requestRow(message);
    transfer_t entry;
    readPiece(row, entry);
    entry.sourcePath = Util::convertPathToNative(textField(row, Transfer::kSourcePath));
    entry.pieceChecksum = textField(row, Transfer::kPieceChecksum);
    entry.fullChecksum = textField(row, Transfer::kFullChecksum);
    entry.fullSize = numberField(row, Transfer::kFullSize);
    // Both offsets start at the beginning of the piece. currentOffset then marks how far the
    // answers reach without a gap and is moved by countAnswered; nextOffset marks the first byte
    // not yet asked for and is moved on by getFileChunk.
    entry.currentOffset = entry.pieceOffset;
    entry.nextOffset = entry.currentOffset;
    chunk_t chunk = chunkOf(row);
    entry.destPath = chunk.destPath;
    // Kept in the entry because failReceiving reports a rejection later, when the message that
    // began the transfer is gone.
    entry.peerKey = message->getAuthKey();
    // The key joins path, offset and size, so two pieces of one file are separate transfers, while
    // the same piece offered by a second peer meets the first one's entry.
    const std::string key = Transfer::pieceKey(chunk.destPath, chunk.pieceOffset, chunk.pieceSize);

    const Data::AuthKey& peerKey = message->getAuthKey();
    auto reject = [&] { reportRejected(entry, chunk.destPath, peerKey); };
    // The destination comes from the other computer: it may only name a file of the user's
    // own data folder.
    if (!isAcceptedDestination(chunk.destPath)) {
        transferLogger().error(std::string(kReceiverInit) + ": File" + pieceText(chunk) + " from " +
                               peerUserName(entry.sourcePeer) +
                               " is not a destination peers may write. Rejecting file transfer");
        reject();
        return;
    }
    // Nor may it make a file larger than its sender's or than the setting allows.
    if (!Transfer::isReceivablePiece(chunk.pieceOffset, chunk.pieceSize, entry.fullSize,
                                     m_environment->largestReceivedFile())) {
        transferLogger().error(std::string(kReceiverInit) + ": File" + pieceText(chunk) + " from " +
                               peerUserName(entry.sourcePeer) + " does not fit in a file of " +
                               std::to_string(entry.fullSize) +
                               " bytes that may be received. Rejecting file transfer");
        reject();
        return;
    }

    // A repeated offer from the peer already sending the piece is dropped without a reply and the
    // running transfer goes on undisturbed. The same piece from another peer is rejected, so that
    // one source at a time supplies it.
    auto existing = m_activeList.find(key);
    if (existing != m_activeList.end()) {
        if (existing->second.sourcePeer != entry.sourcePeer) {
            transferLogger().information(std::string(kReceiverInit) + ": File" + pieceText(chunk) +
                                         " is already coming from " +
                                         peerUserName(existing->second.sourcePeer));
            transferLogger().information(std::string(kReceiverInit) + ": Request from " +
                                         peerUserName(entry.sourcePeer) + " is ignored");
            reject();
        }
        return;
    }

    try {
        Poco::File destination(chunk.destPath);
        const Poco::Int64 pieceEnd = chunk.pieceOffset + chunk.pieceSize;
        // The size test comes before the checksum because a file that ends before the piece does
        // can't hold it. A piece of 4096 bytes at offset 8192, for example, needs a file of at
        // least 12288 bytes.
        if (destination.exists() && static_cast<Poco::Int64>(destination.getSize()) >= pieceEnd) {
            std::string checksum;
            if (Util::getFileCRC(chunk.destPath, checksum, chunk.pieceOffset, chunk.pieceSize) &&
                checksum == entry.pieceChecksum) {
                transferLogger().information(std::string(kReceiverInit) + " File" +
                                             pieceText(chunk) +
                                             " is already available. Ignoring request");
                transferLogger().information(std::string(kReceiverInit) + " Request from " +
                                             peerUserName(entry.sourcePeer) +
                                             " is ignored and raising file received event");
                // The flag depends on the present size of the local file, not on the full size in
                // the offer. A piece ending at 12288 gives 1 in a file of 12288 bytes and 0 in one
                // of 20000 bytes.
                Poco::UInt32 complete = 0;
                if (pieceEnd == static_cast<Poco::Int64>(destination.getSize())) {
                    transferLogger().information(std::string(kReceiverInit) +
                                                 " Sending File receive complete message for " +
                                                 pieceText(chunk));
                    complete = 1;
                } else {
                    transferLogger().information(std::string(kReceiverInit) +
                                                 " Sending Chunk receive complete message for " +
                                                 pieceText(chunk));
                }
                // The piece is reported as received although nothing was transferred. No entry is
                // made for it, so no chunk is asked for.
                raiseFileRecvdEvent(entry.origOwnerPeer, entry.sourcePeer, entry.groupId,
                                    chunk.destPath, chunk.pieceOffset, chunk.pieceSize, complete,
                                    entry.fullChecksum, entry.sourceService, entry.fullSize,
                                    entry.token, peerKey);
                // The sender learns that the piece is here, as it would after its last chunk.
                sendAuthRemoveMsg(Data::PeerID(entry.sourcePeer),
                                  textField(row, Transfer::kSourcePath), entry.groupId);
                return;
            }
        }
    } catch (const Poco::Exception& e) {
        // Reading the size or contents of the destination can throw; the offer is then rejected,
        // as it isn't known whether the piece is already here.
        transferLogger().error(std::string(kReceiverInit) + " - Caught unhandled Poco exception [" +
                               e.message() + "]. Rejecting file transfer of " + chunk.destPath);
        reject();
        return;
    }

    // The start event is raised before the first request is sent, so that it comes ahead of any
    // report that this transfer was received or rejected.
    raiseFileRecvStartEvent(entry.sourcePeer, entry.origOwnerPeer, entry.groupId, chunk.destPath,
                            chunk.pieceOffset, chunk.pieceSize, entry.sourceService, entry.fullSize,
                            entry.token, entry.pieceChecksum, peerKey);
    transferLogger().information(std::string(kReceiverInit) + ": Receiving file" +
                                 pieceText(chunk) + " from " + peerUserName(entry.sourcePeer));
    // This has to come before the entry is copied into the map, or the stored copy would miss what
    // is noted here.
    noteHeard(entry.sourcePeer, entry.heard);
    m_activeList[key] = entry;
    // getFileChunk looks the piece up in m_activeList and asserts that it is there, so the entry
    // must be stored first.
    getFileChunk(chunk, false);
}

// Tops up the outstanding requests of a piece until the limit is reached or the whole piece has
// been asked for. It is called once at the start and again after each accepted answer that doesn't
// complete the piece, which keeps the transfer moving. The piece must be in m_activeList.
void CoreFileTransferSvc::getFileChunk(chunk_t& chunk, bool afterSkip)
{
    auto found =
        m_activeList.find(Transfer::pieceKey(chunk.destPath, chunk.pieceOffset, chunk.pieceSize));
    poco_assert_msg(found != m_activeList.end(), "pEntry != m_activeList.end()");
    transfer_t& entry = found->second;

    // An empty piece would never enter the loop below, so one request of size 0 is sent for it;
    // its answer lets the piece complete in the usual way. The test for outstanding requests keeps
    // a second one from being sent.
    if (chunk.pieceSize == 0) {
        if (entry.requests.empty()) askChunk(entry, chunk, entry.nextOffset, 0);
        return;
    }
    // After a skip the peer isn't looked up as local; chunkSize is told of the skip instead and
    // chooses the size from that.
    const bool local = !afterSkip && m_environment->isPeerLocal(Data::PeerID(entry.sourcePeer));
    const Poco::Int64 chunkSize = Transfer::chunkSize(
        afterSkip, local, m_environment->lanChunkSize(), m_environment->wanChunkSize());
    // At least one request is allowed even if the setting is 0 or negative; otherwise the loop
    // would ask for nothing and no answer would come to continue the transfer.
    const std::size_t inFlight =
        static_cast<std::size_t>(std::max(1, m_environment->chunksInFlight()));
    const Poco::Int64 pieceEnd = chunk.pieceOffset + chunk.pieceSize;
    // Suppose a piece of 10000 bytes at offset 0, three requests allowed and sizes of 4096, 4096
    // and 1808: nextOffset goes to 4096, 8192 and 10000, and the loop stops. Requests that are
    // answered but still wait behind an earlier one stay in the map and count towards the limit.
    while (entry.requests.size() < inFlight && entry.nextOffset < pieceEnd) {
        const Poco::Int64 size = Transfer::requestSize(pieceEnd - entry.nextOffset, chunkSize);
        askChunk(entry, chunk, entry.nextOffset, size);
        entry.nextOffset += size;
    }
}

// Sends one request and records it as outstanding. It leaves nextOffset alone, so handleChunkData
// can use it to repeat a request without disturbing the others.
void CoreFileTransferSvc::askChunk(transfer_t& entry, const chunk_t& chunk, Poco::Int64 offset,
                                   Poco::Int64 size)
{
    Data::MessagePtr request = peerMessage(Transfer::kGetChunk, Data::PeerID(entry.sourcePeer));
    Data::VariantRow& row = (*request)[Transfer::kRow];
    row[Transfer::kSourcePath] = entry.sourcePath;
    row[Transfer::kDestinationPath] = chunk.destPath;
    row[Transfer::kPieceOffset] = Transfer::number(chunk.pieceOffset);
    row[Transfer::kPieceSize] = Transfer::number(chunk.pieceSize);
    row[Transfer::kRequestOffset] = Transfer::number(offset);
    row[Transfer::kRequestSize] = Transfer::number(size);
    row[Transfer::kGroupId] = entry.groupId;
    row[Transfer::kSourcePeer] = m_environment->ownPeerID().toString();
    row[Transfer::kSourceService] = entry.sourceService;
    row[Transfer::kFullSize] = Transfer::number(entry.fullSize);
    row[Transfer::kToken] = entry.token;
    // The request carries a checksum of what the destination already holds in this range, with
    // kNoChecksum as the starting value. The source may answer without bytes, which
    // handleSkipChunk takes as the range being done.
    std::string checksum = Transfer::kNoChecksum;
    Util::getFileCRC(chunk.destPath, checksum, offset, size);
    row[Transfer::kChunkChecksum] = checksum;
    // The request is recorded before it is sent, since answeredEntry drops an answer that has no
    // matching record. When a chunk is asked for again, the record at this offset is simply reset.
    request_t& outstanding = entry.requests[offset];
    outstanding.size = size;
    outstanding.answered = false;

    transferLogger().trace(std::string(kReceiverGetFileChunk) + " Asking [" + chunk.destPath +
                           "][" + std::to_string(offset) + "][" + std::to_string(size) + "] [" +
                           checksum + "]");
    sendMessage(request, entry.groupId, Transfer::kRequestChannel);
}

// Moves currentOffset over the answered requests at the front and tells whether the piece is
// complete. Answers may come in any order: with 4096-byte requests at 0, 4096 and 8192, an answer
// for 4096 moves nothing; the answer for 0 then removes both and takes currentOffset to 8192.
bool CoreFileTransferSvc::countAnswered(transfer_t& entry, const chunk_t& chunk)
{
    // The requests follow each other from currentOffset on.
    while (!entry.requests.empty() && entry.requests.begin()->second.answered) {
        entry.currentOffset += entry.requests.begin()->second.size;
        entry.requests.erase(entry.requests.begin());
    }
    // An empty map alone isn't enough, because the rest of the piece may not have been asked for
    // yet; currentOffset must also have reached the end.
    return entry.requests.empty() && entry.currentOffset == chunk.pieceOffset + chunk.pieceSize;
}

// Finds the transfer an answer belongs to, or returns end() when the answer isn't expected. The
// piece must be active, the message must come from its source, and offset and size must match a
// request not yet answered, so a second copy of an answer is dropped. The source is noted as heard
// only when everything matches.
std::map<std::string, CoreFileTransferSvc::transfer_t>::iterator CoreFileTransferSvc::answeredEntry(
    const Data::MessagePtr& message, const chunk_t& chunk)
{
    Data::VariantRow& row = Transfer::requestRow(message);
    auto found =
        m_activeList.find(Transfer::pieceKey(chunk.destPath, chunk.pieceOffset, chunk.pieceSize));
    if (found == m_activeList.end()) return found;
    const transfer_t& entry = found->second;
    if (entry.sourcePeer != message->getFromPeerID().toString()) return m_activeList.end();
    const auto request = entry.requests.find(numberField(row, Transfer::kRequestOffset));
    if (request == entry.requests.end() || request->second.answered ||
        request->second.size != numberField(row, Transfer::kRequestSize))
        return m_activeList.end();
    noteHeard(found->second.sourcePeer, found->second.heard);
    return found;
}

// Takes a chunk's bytes, writes them and then either completes the piece or asks for more. The
// request is marked as answered only after the write has succeeded, so currentOffset never passes
// bytes that weren't written.
void CoreFileTransferSvc::handleChunkData(Data::MessagePtr& message)
{
    Data::VariantRow& row = Transfer::requestRow(message);
    chunk_t chunk = chunkOf(row);
    const Poco::Int64 offset = numberField(row, Transfer::kRequestOffset);
    const Poco::Int64 size = numberField(row, Transfer::kRequestSize);

    // Only the answer to one of the piece's outstanding requests, from its source, is written.
    auto entry = answeredEntry(message, chunk);
    if (entry == m_activeList.end()) {
        transferLogger().warning(std::string(kReceiverChunkData) +
                                 " : Empty Active List, not getting next chunk");
        return;
    }
    // A shorter answer writes what it carries and the rest is asked for again; an empty
    // answer to a non-empty request means the source shrank: the transfer ends as a cancel
    // would end it.
    const Poco::UInt64 present =
        std::min<Poco::UInt64>(message->getRawDataLen(), static_cast<Poco::UInt64>(size));
    // The test on size lets the answer for an empty piece through: it has no bytes either, but it
    // must still create the file and complete the transfer.
    if (present == 0 && size > 0) {
        failReceiving(entry, ": no bytes at [" + std::to_string(offset) + "]");
        return;
    }

    Poco::File destination(chunk.destPath);
    if (!destination.exists()) {
        std::string name, folder;
        Util::splitFolder(chunk.destPath, name, folder);
        if (!folder.empty() && !Poco::File(folder).exists()) Poco::File(folder).createDirectories();
        destination.createFile();
        // The marker is made along with a destination created here, and completePiece has it
        // deleted when the piece is done.
        Poco::File(chunk.destPath + Transfer::kMarkerSuffix).createFile();
    }

    for (int attempt = 1;; ++attempt) {
        try {
            if (!writeChunk(chunk.destPath, offset, message->getRawData(), present)) {
                transferLogger().error(std::string(kReceiverChunkData) + "Large SeekP Failed " +
                                       chunk.destPath);
                return;
            }
            break;
        } catch (const Poco::Exception& e) {
            if (attempt < kReceiverWriteAttempts) {
                transferLogger().error(std::string(kReceiverChunkData) + " Exception[" +
                                       e.message() + "] attempting to write file. Retrying");
                Util::Sleeper::sleep(kReceiverWritePauseMs);
                continue;
            }
            transferLogger().error(std::string(kReceiverChunkData) +
                                   " Unable to write to file . Giving up and attempting to "
                                   "retrieve remote chunk again");
            // The same range is asked for again and its record stays unanswered, so the piece
            // can't complete without it; the other outstanding requests go on as they were.
            askChunk(entry->second, chunk, offset, size);
            return;
        }
    }

    transfer_t& transfer = entry->second;
    const auto request = transfer.requests.find(offset);
    request->second.answered = true;
    // If 4096 bytes were asked for at offset 4096 and 1000 came, the request shrinks to 1000, the
    // later ones are erased and nextOffset becomes 5096. The later ones must go because
    // countAnswered adds up sizes and relies on requests that follow each other without a gap.
    if (static_cast<Poco::Int64>(present) < size) {
        // The rest of this chunk is asked for again, and so is everything asked after it.
        request->second.size = static_cast<Poco::Int64>(present);
        transfer.requests.erase(std::next(request), transfer.requests.end());
        transfer.nextOffset = offset + static_cast<Poco::Int64>(present);
    }
    if (countAnswered(transfer, chunk)) {
        transferLogger().trace(std::string(kReceiverChunkData) + ": File chunk " +
                               pieceText(chunk) + " received.");
        completePiece(entry, chunk, message, kReceiverChunkData, true);
    } else {
        getFileChunk(chunk, false);
    }
}

// Handles the answer that brings no bytes for a range. Nothing is written; the request counts as
// answered at its full size, and the piece then completes or goes on as after a data answer.
void CoreFileTransferSvc::handleSkipChunk(Data::MessagePtr& message)
{
    Data::VariantRow& row = Transfer::requestRow(message);
    chunk_t chunk = chunkOf(row);
    const Poco::Int64 offset = numberField(row, Transfer::kRequestOffset);
    const Poco::Int64 size = numberField(row, Transfer::kRequestSize);
    transferLogger().trace(std::string(kReceiverSkipChunk) + ": Skipping [" + std::to_string(size) +
                           "] bytes for [" + chunk.destPath + "][" + std::to_string(offset) + "]");
    auto entry = answeredEntry(message, chunk);
    if (entry == m_activeList.end()) {
        transferLogger().warning(std::string(kReceiverSkipChunk) +
                                 " : Empty Active List, not getting next chunk");
        return;
    }
    // answeredEntry has already found a request at this offset, so the lookup doesn't add a new
    // one.
    entry->second.requests[offset].answered = true;
    if (countAnswered(entry->second, chunk))
        completePiece(entry, chunk, message, kReceiverSkipChunk, false);
    else
        getFileChunk(chunk, true);
}

void CoreFileTransferSvc::completePiece(const std::map<std::string, transfer_t>::iterator& entry,
                                        const chunk_t& chunk, const Data::MessagePtr& message,
                                        const char* where, bool removeFirst)
{
    Data::VariantRow& row = Transfer::requestRow(message);
    const transfer_t done = entry->second;
    // The sender's authorisation is removed by the path and group its answer names; the
    // service told, and what it is told, are the piece's own, whatever the answer says.
    const std::string groupId = textField(row, Transfer::kGroupId);
    const std::string sourcePath = textField(row, Transfer::kSourcePath);
    transferLogger().information(std::string(where) + ": File " + chunk.destPath +
                                 " receive complete");
    // The marker goes before the sender and the service are told, so that neither hears of a
    // finished piece while this step is still to be done.
    deleteMarker(chunk.destPath, where);
    // The data answer removes the sender's authorisation before it tells the service; the
    // skip answer tells first.
    if (removeFirst) sendAuthRemoveMsg(Data::PeerID(done.sourcePeer), sourcePath, groupId);
    reportReceived(done, chunk.destPath, message->getAuthKey());
    if (!removeFirst) sendAuthRemoveMsg(Data::PeerID(done.sourcePeer), sourcePath, groupId);
    // The entry is erased last and the caller's iterator is invalid from here on; both handlers
    // return without using it again.
    m_activeList.erase(entry);
}

// Removes the marker beside a destination. A Poco failure is logged and goes no further, so
// completePiece still reports the piece and erases its entry.
void CoreFileTransferSvc::deleteMarker(const std::string& destPath, const char* where)
{
    const std::string marker = destPath + Transfer::kMarkerSuffix;
    try {
        Poco::File(marker).remove();
    } catch (const Poco::Exception& e) {
        // The id of this log entry is put into the text message below, so that the two can be
        // matched.
        Util::ErrorLog log(m_name + "::BOOT_FTS_POCO_FILEERR", where);
        transferLogger().error(std::string(where) + "POCO Exception [" + e.message() +
                               "] caught while trying to delete [" + marker + "]!" + "Error 0x" +
                               Poco::NumberFormatter::formatHex(log.logId()) + " logged");
        Util::ErrorUtil::commitLog(log);
    }
}

// Ends transfers their sender has withdrawn. The peer is taken from the message's sender and not
// from a field in its row, and eraseTransfers compares it with each entry's source, so a cancel
// reaches only transfers coming from that peer.
void CoreFileTransferSvc::handleCancelMsg(Data::MessagePtr& message)
{
    Data::VariantRow& row = Transfer::requestRow(message);
    const std::string peer = message->getFromPeerID().toString();
    const std::string path = Util::convertPathToNative(textField(row, Transfer::kDestinationPath));
    transferLogger().trace(std::string(kReceiverCancel) + ": " + peerUserName(peer) +
                           " has indicated that file [" + path +
                           "] is no longer available for transfer. Cancelling any pending "
                           "transfer for this file");
    eraseTransfers(peer, path, textField(row, Transfer::kGroupId));
}

// Fails the transfers of one peer and group that match a path. Offset and size aren't compared, so
// one cancel can end several entries: pieces at 0 and at 4096 of the same destination both go.
void CoreFileTransferSvc::eraseTransfers(const std::string& peer, const std::string& path,
                                         const std::string& groupId)
{
    // The sender names the piece by its destination, as the receiver asked for it; an entry
    // whose source path is the same text goes too.
    for (auto it = m_activeList.begin(); it != m_activeList.end();) {
        const transfer_t& entry = it->second;
        if (entry.groupId == groupId && entry.sourcePeer == peer &&
            (entry.destPath == path || entry.sourcePath == path))
            it = failReceiving(it, ": cancelled by its sender");
        else
            ++it;
    }
}

// Drops a transfer and reports it as rejected. It returns the iterator after the erased entry,
// which lets eraseTransfers carry on its walk through the map.
std::map<std::string, CoreFileTransferSvc::transfer_t>::iterator CoreFileTransferSvc::failReceiving(
    std::map<std::string, transfer_t>::iterator entry, const std::string& why)
{
    // A copy is needed because erasing destroys the entry, while the log and the rejection still
    // use its fields.
    const transfer_t failed = entry->second;
    chunk_t chunk;
    chunk.destPath = failed.destPath;
    chunk.pieceOffset = failed.pieceOffset;
    chunk.pieceSize = failed.pieceSize;
    transferLogger().warning(std::string(kReceiverFail) + ": File" + pieceText(chunk) + " from " +
                             peerUserName(failed.sourcePeer) + why + ". Rejecting file transfer");
    // Erasing before reporting means the piece is no longer active by the time the rejection goes
    // out.
    auto next = m_activeList.erase(entry);
    reportRejected(failed, failed.destPath, failed.peerKey);
    return next;
}

}  // namespace Core
}  // namespace Orvane

// The sender's side of a transfer: the local request, the authorisation records and the
// answers to chunk requests.

#include "CoreFileTransferSvc.h"
#include "TransferSupport.h"

#include "orvane/context/ErrorUtil.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/message/RawData.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathUtil.h"

#include <Poco/File.h>
#include <boost/make_shared.hpp>

#include <fstream>
#include <utility>
#include <vector>

namespace Orvane {
namespace Core {

using Transfer::numberField;
using Transfer::peerUserName;
using Transfer::textField;
using Transfer::transferLogger;

namespace {

const char* const kSenderHandleSendFile = "Orvane::Core::CoreFileTransferSvc::handleSendFile";
const char* const kSenderHandleGetChunk = "Orvane::Core::CoreFileTransferSvc::handleGetChunk";
const char* const kSenderHandleAuthRemove =
    "Orvane::Core::CoreFileTransferSvc::handleAuthRemoveMsg";
const char* const kSenderFail = "Orvane::Core::CoreFileTransferSvc::failSending";

}  // namespace

// Both service names given are this service's own, so the message passes between the same service
// on two computers. The row starts out without fields: each caller fills in the ones its operation
// needs and picks the channel when it sends.
Data::MessagePtr CoreFileTransferSvc::peerMessage(const std::string& operation,
                                                  const Data::PeerID& toPeer) const
{
    Data::MessagePtr message(new Data::Message(m_name, m_name, operation));
    message->setToPeerID(toPeer);
    message->setFromPeerID(m_environment->ownPeerID());
    return message;
}

// Turns a local service's request into an authorisation record and an invitation to the target. No
// file bytes leave here: the receiver pulls them afterwards through handleGetChunk, which checks
// each request against the record made here.
void CoreFileTransferSvc::handleSendFile(Data::MessagePtr& message)
{
    Data::VariantRow& request = Transfer::requestRow(message);
    const Data::PeerID target(textField(request, Transfer::kTargetPeer));
    const std::string sourcePath = textField(request, Transfer::kSourcePath);
    // The record has to exist before the invitation leaves, because handleGetChunk answers a chunk
    // request without a matching record with a cancel. The reference stays in use below, where the
    // file's size is filled in.
    piece_t& record = addAuthRecord(target, sourcePath, request);

    Data::MessagePtr init = peerMessage(Transfer::kInitReceiveFile, target);
    Data::VariantRow& row = (*init)[Transfer::kRow];
    for (const char* copied : {Transfer::kSourceService, Transfer::kSourcePeer,
                               Transfer::kOwnerPeer, Transfer::kSourcePath}) {
        row[copied] = request[copied];
    }
    row[Transfer::kDestinationPath] =
        Util::convertPathToNative(textField(request, Transfer::kDestinationPath));
    for (const char* copied :
         {Transfer::kPieceOffset, Transfer::kPieceSize, Transfer::kPieceChecksum,
          Transfer::kFullChecksum, Transfer::kGroupId}) {
        row[copied] = request[copied];
    }
    // A missing file throws: nothing is sent, the authorisation stays until its silence
    // ends it.
    record.fullSize = static_cast<Poco::Int64>(Poco::File(sourcePath).getSize());
    // This is the size of the whole file as found on disk, not of the piece. The receiver's rule,
    // isReceivablePiece, needs it: a piece of 400 bytes at 600 fits a file of 1000 bytes, one at
    // 601 does not.
    row[Transfer::kFullSize] = Transfer::number(record.fullSize);
    row[Transfer::kToken] = request[Transfer::kToken];

    transferLogger().trace(std::string(kSenderHandleSendFile) + ": Sending file [" + sourcePath +
                           "][" + std::to_string(numberField(request, Transfer::kPieceOffset)) +
                           "][" + std::to_string(numberField(request, Transfer::kPieceSize)) +
                           "] to " + peerUserName(target.toString()));
    sendMessage(init, textField(request, Transfer::kGroupId), Transfer::kRequestChannel);
}

// Records are kept by the peer's text form and then by path, so one peer can pull several files
// while a path has one record per peer. The lookup at the top only chooses the wording of the log
// line; the subscripts further down create whichever level is absent.
CoreFileTransferSvc::piece_t& CoreFileTransferSvc::addAuthRecord(const Data::PeerID& peer,
                                                                 const std::string& path,
                                                                 Data::VariantRow& request)
{
    const std::string key = peer.toString();
    auto found = m_authRecords.find(key);
    if (found == m_authRecords.end()) {
        transferLogger().trace(
            "Orvane::Core::CoreFileTransferSvc::addAuthRecord: Creating auth record for " +
            peerUserName(key) + " : " + path);
    } else {
        transferLogger().trace(
            "Orvane::Core::CoreFileTransferSvc::addAuthRecord : Adding auth record for " + path +
            " to  " + peerUserName(key));
    }
    // A path asked for again is the newest request's.
    piece_t& record = m_authRecords[key][path];
    // The reset comes before readPiece so that no value of an earlier request for the same path
    // survives in the reused entry.
    record = piece_t();
    readPiece(request, record);
    // The set holds each service once, however many records name it. Ending a single record does
    // not take the service out again; handleAbandonTransfers does that.
    m_authServices.insert(record.sourceService);
    noteHeard(key, record.heard);
    return record;
}

// Ends one path's authorisation without reporting anything, so callers that owe the service an
// outcome report it first. An unknown peer or path changes nothing, which makes a repeated call
// harmless.
void CoreFileTransferSvc::removeAuthRecord(const Data::PeerID& peer, const std::string& path)
{
    const std::string key = peer.toString();
    auto found = m_authRecords.find(key);
    if (found == m_authRecords.end()) return;
    if (found->second.count(path) != 0) {
        transferLogger().trace(
            "Orvane::Core::CoreFileTransferSvc::removeAuthRecord : Removing record for " + path +
            " : " + peerUserName(key));
        found->second.erase(path);
    }
    // A peer's entry must not outlive its last path: the two-argument checkAuth takes the mere
    // presence of the entry as a sign that the peer has something to pull.
    if (found->second.empty()) m_authRecords.erase(found);
}

// The coarse test: the service is registered and the peer has at least one record, whatever its
// path. It needs no path, so handleGetChunk can use it before reading the rest of the request; the
// overload with a path has to follow before file content is touched.
bool CoreFileTransferSvc::checkAuth(const Data::PeerID& peer, const std::string& service) const
{
    return m_authServices.count(service) != 0 && m_authRecords.count(peer.toString()) != 0;
}

// The exact test: this very path must be recorded for this peer. It uses find() rather than a
// subscript, since a subscript would create the entry it is asking about.
bool CoreFileTransferSvc::checkAuth(const Data::PeerID& peer, const std::string& path,
                                    const std::string& service) const
{
    if (m_authServices.count(service) == 0) return false;
    auto found = m_authRecords.find(peer.toString());
    return found != m_authRecords.end() && found->second.count(path) != 0;
}

// Drops every path of the peer at once and reports nothing to the requesting services, unlike
// failSending. The registered services stay, as other peers may still be pulling for them.
void CoreFileTransferSvc::cleanAuth(const Data::PeerID& peer)
{
    m_authRecords.erase(peer.toString());
}

// Answers one chunk request from its own fields and the file on disk, so requests may arrive in
// any order or be repeated. The checks run from cheap to specific: service and peer, then bounds,
// then the exact path. After them the answer is a cancel when the file is gone, a skip when the
// checksum matches, or the bytes.
void CoreFileTransferSvc::handleGetChunk(Data::MessagePtr& message)
{
    const Data::PeerID peer = message->getFromPeerID();
    const std::string user = peerUserName(peer.toString());
    Data::VariantRow& request = Transfer::requestRow(message);
    const std::string service = textField(request, Transfer::kSourceService);
    const std::string destination =
        Util::convertPathToNative(textField(request, Transfer::kDestinationPath));
    const std::string groupId = textField(request, Transfer::kGroupId);
    // A refused request is answered with a cancel: its receiver, which may still hold a
    // transfer this computer has ended, ends it too instead of waiting.
    if (!checkAuth(peer, service)) {
        transferLogger().error(std::string(kSenderHandleGetChunk) + ": Peer " + user +
                               " is not authorized to " + "access file using service " + service +
                               ". Dropping request");
        cancelRequest(peer, destination, groupId);
        return;
    }
    const std::string path = Util::convertPathToNative(textField(request, Transfer::kSourcePath));
    const Poco::Int64 pieceOffset = numberField(request, Transfer::kPieceOffset);
    const Poco::Int64 pieceSize = numberField(request, Transfer::kPieceSize);
    const Poco::Int64 offset = numberField(request, Transfer::kRequestOffset);
    const Poco::Int64 size = numberField(request, Transfer::kRequestSize);
    const Poco::Int64 fullSize = numberField(request, Transfer::kFullSize);
    const std::string token = textField(request, Transfer::kToken);
    const std::string theirChecksum = textField(request, Transfer::kChunkChecksum);

    // The buffer of an answer is as large as the request: no receiver of this system asks
    // for more than the largest chunk.
    const Poco::Int64 largest =
        Transfer::largestServedChunk(m_environment->lanChunkSize(), m_environment->wanChunkSize());
    // With the default settings the largest chunk is max(1048576, 1024000, 51200) = 1048576 bytes,
    // so a request for 1048577 is dropped. This has to precede the allocation below, whose size
    // derives from the request. Unlike the authorisation failures, a request out of bounds gets no
    // cancel.
    if (!Transfer::isServableRequest(offset, size, largest)) {
        transferLogger().error(std::string(kSenderHandleGetChunk) + ": Peer " + user +
                               " asked for [" + path + "][" + std::to_string(offset) + "][" +
                               std::to_string(size) + "] out of bounds. Dropping request");
        return;
    }
    // The path comes before any checksum: a skip answer tells whether the asker's bytes
    // match, so it would reveal a file byte by byte to a peer not allowed to read it.
    if (!checkAuth(peer, path, service)) {
        transferLogger().error(std::string(kSenderHandleGetChunk) + ": Peer " + user +
                               " is not authorized to " + "access file " + path +
                               " Dropping request");
        auto log = boost::make_shared<Util::ErrorLog>(
            m_name + ":" + user + "::User not allowed to access file " + path,
            kSenderHandleGetChunk);
        Util::ErrorUtil::commitLogWithMessage(log, m_name, message);
        cancelRequest(peer, destination, groupId);
        return;
    }
    // The path check has just found this entry, so the subscripts create nothing. Moved above that
    // check, this line would itself add the record and thereby authorise the peer.
    noteHeard(peer.toString(), m_authRecords[peer.toString()][path].heard);

    // Builds the fields that skip and data answers have in common by echoing the request, so the
    // receiver can tell which of several outstanding chunks is meant. The full size and token are
    // the asker's own values too, not those of the record.
    auto answer = [&](const std::string& operation) {
        Data::MessagePtr reply = peerMessage(operation, peer);
        Data::VariantRow& row = (*reply)[Transfer::kRow];
        row[Transfer::kSourcePath] = path;
        row[Transfer::kDestinationPath] = destination;
        row[Transfer::kPieceOffset] = Transfer::number(pieceOffset);
        row[Transfer::kPieceSize] = Transfer::number(pieceSize);
        row[Transfer::kRequestOffset] = Transfer::number(offset);
        row[Transfer::kRequestSize] = Transfer::number(size);
        row[Transfer::kGroupId] = groupId;
        row[Transfer::kSourceService] = service;
        row[Transfer::kFullSize] = Transfer::number(fullSize);
        row[Transfer::kToken] = token;
        return reply;
    };

    Poco::File file(path);
    if (!file.exists()) {
        // The receiver is told first, then the local service. failSending comes last because it
        // reports the rejection and erases the record, after which further requests for this path
        // are refused.
        cancelRequest(peer, destination, groupId);
        reportProgress(service, path, offset, fullSize, token);
        failSending(peer.toString(), path, ": the file is gone");
        return;
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in || !Util::largeFileSeekg(in, offset)) {
        transferLogger().error(std::string(kSenderHandleGetChunk) + ": File Seek Failed! " + path +
                               " : " + std::to_string(offset));
        return;
    }
    // Only the bytes the file holds are read and sent: a file that shrank gives a shorter
    // answer.
    const Poco::Int64 length = static_cast<Poco::Int64>(file.getSize());
    // For a file of 1000 bytes, a request for 500 at offset 800 gives min(500, 200) = 200, and one
    // at offset 1000 or beyond gives 0. The test before the subtraction keeps the result from
    // going negative, which the unsigned cast below would turn into a huge size.
    const Poco::Int64 present = length > offset ? std::min(size, length - offset) : 0;
    Data::RawDataPtr bytes = Data::RawData::makeUnfilled(static_cast<Poco::UInt64>(present));
    in.read(reinterpret_cast<char*>(bytes->getRawData()), static_cast<std::streamsize>(present));
    // The count can still be below the planned length if the file shrinks between the size query
    // and the read. What follows therefore relies on this count and not on the plan.
    const Poco::UInt64 read = static_cast<Poco::UInt64>(in.gcount());

    // A skip needs the whole range in the file: past its end both sides' checksums read "0",
    // and a file that shrank would pass for one already received. The bytes read for the
    // answer are the range getFileCRC would read.
    if (theirChecksum != Transfer::kNoChecksum && offset <= length - size &&
        read == static_cast<Poco::UInt64>(size) &&
        Transfer::bytesChecksum(bytes->getRawData(), read) == theirChecksum) {
        // In a file of 1000 bytes a matching request for 200 bytes at 800 gets here (800 <= 1000 -
        // 200), while one for 201 bytes there does not. Subtracting the size instead of adding it
        // to the offset avoids overflow for a huge offset. The skip carries no raw data and
        // reports no progress.
        sendMessage(answer(Transfer::kSkipChunk), groupId, Transfer::kAnswerChannel);
        return;
    }
    transferLogger().trace(std::string(kSenderHandleGetChunk) + ": [" + path + "][" +
                           std::to_string(offset) + "][" + std::to_string(size) + "] ===> [" +
                           user + "]");
    Data::MessagePtr reply = answer(Transfer::kChunkData);
    // The buffer is handed over whole only when it was filled completely. Otherwise just the bytes
    // read are passed on, so the unfilled tail never reaches the peer.
    if (read == static_cast<Poco::UInt64>(present))
        reply->setRawData(bytes);
    else
        reply->setRawData(bytes->getRawData(), read);
    sendMessage(reply, groupId, Transfer::kAnswerChannel);
    // Progress is reported with the chunk's start, not its end. A request for zero bytes also
    // reads nothing, but the size test below spares its record, so an empty piece can still finish
    // through handleAuthRemoveMsg.
    reportProgress(service, path, offset, fullSize, token);
    // An answer without a byte ends the transfer at the receiver.
    if (read == 0 && size > 0)
        failSending(peer.toString(), path,
                    ": the file ends before [" + std::to_string(offset) + "]");
}

// Only sends the message; the records here are untouched, so a caller that wants the transfer
// ended locally as well calls failSending. The destination and group are all it carries, without
// source path or piece range.
void CoreFileTransferSvc::cancelRequest(const Data::PeerID& peer, const std::string& destination,
                                        const std::string& groupId)
{
    Data::MessagePtr cancel = peerMessage(Transfer::kCancelTransfer, peer);
    Data::VariantRow& row = (*cancel)[Transfer::kRow];
    row[Transfer::kDestinationPath] = destination;
    row[Transfer::kGroupId] = groupId;
    sendMessage(cancel, groupId, Transfer::kAnswerChannel);
}

// The successful end of a sending. The peer is taken from the message's sender and not from a row
// field, so the message can only end records held for that sender.
void CoreFileTransferSvc::handleAuthRemoveMsg(Data::MessagePtr& message)
{
    const Data::PeerID peer = message->getFromPeerID();
    const std::string path = textField(Transfer::requestRow(message), Transfer::kSourcePath);
    // The receiver holds the piece: its service here is told.
    auto record = m_authRecords.find(peer.toString());
    if (record != m_authRecords.end()) {
        auto sending = record->second.find(path);
        if (sending != record->second.end()) {
            transferLogger().information(std::string(kSenderHandleAuthRemove) + ": File [" + path +
                                         "] sent to " + peerUserName(peer.toString()));
            // The report has to come before the removal below, which destroys the piece passed
            // here. A second message for the same path finds no record and so reports nothing.
            reportReceived(sending->second, path, Util::MessageUtil::internalKey());
        }
    }
    removeAuthRecord(peer, path);
}

// The failed end of a sending: warn, report the rejection, drop the record. If the record is
// already gone it returns silently, so one record is not reported as rejected twice. The reason is
// put straight after the user name in the log line, hence the leading colon in texts such as ":
// the file is gone".
void CoreFileTransferSvc::failSending(const std::string& peer, const std::string& path,
                                      const std::string& why)
{
    auto record = m_authRecords.find(peer);
    if (record == m_authRecords.end()) return;
    auto sending = record->second.find(path);
    if (sending == record->second.end()) return;
    // A copy, so the log line and the report do not depend on the table entry that is erased at
    // the end.
    const piece_t failed = sending->second;
    transferLogger().warning(std::string(kSenderFail) + ": File [" + path + "][" +
                             std::to_string(failed.pieceOffset) + "][" +
                             std::to_string(failed.pieceSize) + "] to " + peerUserName(peer) + why +
                             ". Ending the transfer");
    reportRejected(failed, path, Util::MessageUtil::internalKey());
    removeAuthRecord(Data::PeerID(peer), path);
}

// Ends the sendings for which the callback gives a reason; an empty string keeps the transfer
// going. The callback sees each record once, before any of them is ended.
void CoreFileTransferSvc::failSendings(
    const std::function<std::string(const std::string& peer, const piece_t& piece)>& why)
{
    // failSending() erases what it ends: the reasons are gathered first.
    struct Ended {
        std::string peer, path, why;
    };
    // The entries own copies of peer and path. References to the tables' keys would dangle once
    // failSending erased the entry they belong to.
    std::vector<Ended> ended;
    for (const auto& record : m_authRecords)
        for (const auto& sending : record.second) {
            std::string reason = why(record.first, sending.second);
            if (!reason.empty()) ended.push_back({record.first, sending.first, std::move(reason)});
        }
    for (const Ended& sending : ended) failSending(sending.peer, sending.path, sending.why);
}

// The receiver's counterpart to handleAuthRemoveMsg: it asks the sending computer to end its
// record and changes nothing here. The path has to be the source path, since that is the key of
// the sender's table.
void CoreFileTransferSvc::sendAuthRemoveMsg(const Data::PeerID& peer, const std::string& path,
                                            const std::string& groupId)
{
    Data::MessagePtr remove = peerMessage(Transfer::kRemoveFtAuth, peer);
    (*remove)[Transfer::kRow][Transfer::kSourcePath] = path;
    transferLogger().trace(
        "Orvane::Core::CoreFileTransferSvc::sendAuthRemoveMsg: Sending remove for [" + path +
        "] to [" + peerUserName(peer.toString()));
    sendMessage(remove, groupId, Transfer::kRequestChannel);
}

// Withdraws a service from both roles, receiving and sending. The service is the one the message
// comes from, so one service does not name another in the request.
void CoreFileTransferSvc::handleAbandonTransfers(Data::MessagePtr& message)
{
    const std::string service = message->getFromService();
    transferLogger().information(m_name +
                                 ": Dropping all transfer request for service: " + service);
    // erase() returns the next element, so the iterator advances by itself only when the entry is
    // kept; the loops over the records below follow the same pattern.
    for (auto it = m_activeList.begin(); it != m_activeList.end();) {
        if (it->second.sourceService == service)
            it = m_activeList.erase(it);
        else
            ++it;
    }
    // From here both checkAuth overloads fail for this service, so a peer that still asks for its
    // chunks is answered with a cancel. A later addAuthRecord for the service registers it again.
    m_authServices.erase(service);
    // Its pieces on their way to peers end too, without a word to the service that withdrew.
    for (auto record = m_authRecords.begin(); record != m_authRecords.end();) {
        for (auto sending = record->second.begin(); sending != record->second.end();) {
            if (sending->second.sourceService == service)
                sending = record->second.erase(sending);
            else
                ++sending;
        }
        // Peers left without a path are dropped for the same reason as in removeAuthRecord: an
        // empty entry would still pass the two-argument checkAuth.
        if (record->second.empty())
            record = m_authRecords.erase(record);
        else
            ++record;
    }
}

}  // namespace Core
}  // namespace Orvane

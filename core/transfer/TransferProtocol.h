#pragma once
// TransferProtocol: the names of the file-transfer operations and of the fields of their row
// "FILE_TX_REQ", and the rules both sides of a transfer apply to sizes and offsets.
//
// A local service asks its own "CoreFTS" ("FILE_TX_REQ") to deliver a piece of a file to a
// peer. The sender records that the peer may pull that path and tells the receiver
// ("INIT_RECEIVE_FILE"); the receiver asks for the piece chunk by chunk ("GET_CHUNK", with the
// CRC-32 of what it already holds in the chunk's range or "FT_NONE"), and the sender answers
// "SKIP_CHUNK" (the receiver's bytes already match), "CHUNK_DATA" (the bytes as raw data) or
// "CANCEL_TRANSFER" (the file is gone, or the request is not one it serves); a receiver may
// ask for the next chunks before the answers of the first have come. Once the piece is
// complete, or found already there, the receiver sends "REMOVE_FT_AUTH". Requests travel on
// channel 0, answers on channel 1 (the throttled file-transfer channel).
//
// Each side tells the requesting service of its own computer how the transfer ended:
// "FILE_RECEIVED" (the receiver when the piece is complete, the sender on "REMOVE_FT_AUTH") or
// "FILE_REJECTED" (a cancel, a disconnect, the log-out, or a peer silent too long:
// isSilent).

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {
namespace Transfer {

// Operations.
constexpr const char kFileTxReq[] = "FILE_TX_REQ";
constexpr const char kInitReceiveFile[] = "INIT_RECEIVE_FILE";
constexpr const char kGetChunk[] = "GET_CHUNK";
constexpr const char kChunkData[] = "CHUNK_DATA";
constexpr const char kSkipChunk[] = "SKIP_CHUNK";
constexpr const char kCancelTransfer[] = "CANCEL_TRANSFER";
constexpr const char kRemoveFtAuth[] = "REMOVE_FT_AUTH";
constexpr const char kAbandonTransfers[] = "ABANDON_TRANSFERS";
constexpr const char kBootEventNotification[] = "BOOT_EVENT_NOTIFICATION";
constexpr const char kTransferData[] = "transferdata";
constexpr const char kTimer[] = "TIMER";

// The row every peer message of a transfer carries, and its fields.
constexpr const char kRow[] = "FILE_TX_REQ";
constexpr const char kTargetPeer[] = "FILE_TARGET_PEER";
constexpr const char kSourceService[] = "FILE_SOURCE_SVC";
constexpr const char kSourcePath[] = "FILESOURCEPATH";
constexpr const char kDestinationPath[] = "FILEDESTINATIONPATH";
constexpr const char kGroupId[] = "FILE_GROUP_ID";
constexpr const char kSourcePeer[] = "FILE_SOURCE_PEER";
constexpr const char kOwnerPeer[] = "FILE_ORIG_OWNER_PEER";
constexpr const char kPieceOffset[] = "FilePieceOffset";
constexpr const char kPieceSize[] = "FilePieceSize";
constexpr const char kPieceChecksum[] = "FilePieceChksum";
constexpr const char kFullChecksum[] = "FileFullChksum";
constexpr const char kFullSize[] = "FILE_FULL_SIZE";
constexpr const char kToken[] = "FILE_TOKEN";
constexpr const char kRequestOffset[] = "FileReqOffset";
constexpr const char kRequestSize[] = "FileReqSize";
constexpr const char kChunkChecksum[] = "FILE_FT_CHUNK_CHKSUM";
/// The chunk checksum of a receiver that holds nothing to compare.
constexpr const char kNoChecksum[] = "FT_NONE";

// Events, the progress message and their row.
constexpr const char kRecvStarted[] = "FILE_RECV_STARTED";
constexpr const char kReceived[] = "FILE_RECEIVED";
constexpr const char kRejected[] = "FILE_REJECTED";
constexpr const char kProgress[] = "FILE_PROGRESS_INFO";
constexpr const char kInfoRow[] = "FILE_INFO";

/// The name of a destination's marker while the piece is incomplete: the destination's path
/// followed by this.
constexpr const char kMarkerSuffix[] = ".part";

/// Channels of the peer networking service: the normal one and the throttled file-transfer
/// one.
constexpr int kRequestChannel = 0;
constexpr int kAnswerChannel = 1;

/// The chunk asked for after a skipped one, whatever the settings say.
constexpr Poco::Int64 kSkipChunkSize = 1048576;
/// The defaults of "LAN_XFer_Size" and "WAN_XFer_Size".
constexpr int kDefaultLanChunk = 1024000;
constexpr int kDefaultWanChunk = 51200;

/// The chunk requests of one piece a receiver keeps outstanding: the sender answers each
/// from the request alone, so the next ones are asked while the answers of the first travel.
/// A few LAN chunks stay well inside the bound of the bodies a receiver holds waiting.
constexpr int kChunksInFlight = 4;

/// The largest "FileReqSize" a sender serves: the larger of the chunk after a skip and the
/// two chunk-size settings, so that no receiver of this system asks for more.
Poco::Int64 largestServedChunk(int lanChunk, int wanChunk);

/// True when a sender may serve a request at `offset` of `size` bytes: neither is negative
/// and the size is at most `largest`.
bool isServableRequest(Poco::Int64 offset, Poco::Int64 size, Poco::Int64 largest);

/// How long a peer may send nothing for any of its transfers here, in milliseconds: a
/// receiver that has had no answer to its chunk requests, and a sender that has been asked
/// for no chunk, for this long take the peer for gone and end its transfers with their
/// failure reported.
constexpr Poco::UInt64 kPeerSilenceMs = 60000;
/// How long one transfer may hear nothing while its peer answers its others, in
/// milliseconds: a request or an answer of it was lost. The transfers with one peer share its
/// answers, so each may wait several times as long as the peer.
constexpr Poco::UInt64 kTransferSilenceMs = 5 * kPeerSilenceMs;
/// How often the service looks for silent transfers, in milliseconds, and the tag of its
/// timer.
constexpr Poco::UInt64 kSilenceCheckMs = 5000;
constexpr const char kSilenceTimer[] = "TRANSFER_SILENCE";

/// True when a transfer ends at `now` (milliseconds of one clock): its peer, last heard of
/// for any of its transfers here at `peerHeard`, has been silent for `peerBound`, or the
/// transfer, last heard of at `heard`, for `transferBound`. A time after `now` counts as now.
bool isSilent(Poco::UInt64 now, Poco::UInt64 heard, Poco::UInt64 peerHeard, Poco::UInt64 peerBound,
              Poco::UInt64 transferBound);

/// The default of "MaxTransferFileMB": the largest "FILE_FULL_SIZE" a receiver accepts, in
/// MiB (64 GiB).
constexpr int kDefaultMaxTransferFileMB = 65536;

/// True when a receiver may take the piece of `size` bytes at `offset` of a file of
/// `fullSize` bytes: none is negative, the file is at most `largestFile` bytes and the piece
/// ends inside it (its end computed without overflow).
bool isReceivablePiece(Poco::Int64 offset, Poco::Int64 size, Poco::Int64 fullSize,
                       Poco::Int64 largestFile);

/// The chunk a receiver asks for next: kSkipChunkSize after a skip, else the LAN or the WAN
/// setting as the source peer is local or not; a setting below 1 counts as its default.
Poco::Int64 chunkSize(bool afterSkip, bool sourceIsLocal, int lanChunk, int wanChunk);

/// The size of the next request: what remains of the piece, at most `chunk`, never below 0.
Poco::Int64 requestSize(Poco::Int64 remaining, Poco::Int64 chunk);

/// The user name that log lines show for a peer's text form: the part before "@", up to any
/// "~".
std::string peerUserName(const std::string& peerText);

/// The key of a piece in the receiver's table: the data-share descriptor of (destination,
/// offset, size), "<destination>#<offset>#<size>".
std::string pieceKey(const std::string& destination, Poco::Int64 offset, Poco::Int64 size);

}  // namespace Transfer
}  // namespace Core
}  // namespace Orvane

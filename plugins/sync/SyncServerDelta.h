#pragma once
// The read side of the sync protocol: the delta a client lacks, the checksum of a staged or
// served file, and the guest check of a download from the cache folder.

#include "SyncServerDB.h"

#include "orvane/message/Message.h"

#include <Poco/Net/NameValueCollection.h>

#include <functional>
#include <string>

namespace Orvane {
namespace SyncServer {

/// The protocol version the delta and the lock replies carry.
extern const char* const kSyncProtocolVersion;

/// The "DataSync"/"RemoteStatus" text of the flattened message the request carries as its
/// body. A body that is no message raises the message reader's exception.
std::string clientStatusOf(const Data::MessagePtr& request);

/// The GETDELTA body for client `clientName` whose status-set text is `clientStatus`: the
/// server store, loaded afresh from `db`, cut against that set (tombstones included), its
/// records as the raw row under "0", "1", ..., and the eight "DataSync" fields
/// (`cacheFolder` as "DOWNLOADBASEPATH"); when the client lacks nothing the store is not
/// loaded at all, only its status set. Null, after the line "Null Message from
/// createNewMessage", when no message can be made. A status text that is no status set
/// raises `boost::bad_lexical_cast`. The store is dropped once the delta is cut and each
/// record once its raw form is written into the row, so that the request holds little more
/// than two copies of the reply at its peak.
Data::MessagePtr makeDeltaReply(SyncServerDB& db, const std::string& clientStatus,
                                const std::string& clientName, const std::string& cacheFolder);

/// The GETDELTAFAIL body: no rows, no raw data.
Data::MessagePtr makeDeltaFailReply();

/// The raw reply to the request whose sync-proxy token is `token`: `body` flattened as the
/// HTTP body, status 200, "application/octet-stream" and "Content-Length".
Data::MessagePtr makeRawReply(const std::string& token, const Data::MessagePtr& body);

/// "getsyncdelta" once admitted: the raw reply to post, GETDELTA or GETDELTAFAIL. GETDELTAFAIL
/// while `heldByAnother` answers true for the request's "name", and for any failure (no
/// "name", a body that is no message, an unreadable status text), logged on "Sync" with the
/// handler's name.
Data::MessagePtr answerSyncDelta(const Data::MessagePtr& request,
                                 const Poco::Net::NameValueCollection& form, SyncServerDB& db,
                                 const std::function<bool(const std::string&)>& heldByAnother,
                                 const std::string& cacheFolder);

/// "getchecksum" once admitted: the result envelope of type "getchecksum", result 1 and the
/// CRC-32 of the range "start"/"length" as its message, or result 0 and an empty message.
/// The file is "fullpath" below the client stage folder `stageFolder`/"name" (a valid client
/// name), or with "download" "1" the path "fullpath" itself, which the platform must allow
/// and which must lie in `cacheFolder`; a path that leaves its folder is refused unread.
std::string answerChecksum(const Poco::Net::NameValueCollection& form,
                           const std::string& stageFolder, const std::string& cacheFolder);

/// Whether a guest may download `filePath`: the platform allows the path, it lies inside
/// `cacheFolder` (canonical, symbolic links resolved) and the guest is admitted to sync.
bool mayDownload(const std::string& filePath, const std::string& cacheFolder, bool guestAdmitted);

}  // namespace SyncServer
}  // namespace Orvane

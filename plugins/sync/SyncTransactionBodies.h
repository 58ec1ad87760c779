#pragma once
// The binary bodies of a sync transaction: what "begintransaction" answers and what
// "endtransaction" receives. Both are flattened messages whose raw data is a record list.

#include "clients/sync/FSSyncRecord.h"

#include "orvane/profile/DataSyncRecord.h"

#include <string>
#include <vector>

namespace Orvane {
namespace SyncServer {

/// The files below `folder` as file records: name, parent and full path relative to the
/// folder (the "\" form records hold), size; depth-first in listing order. Folders add
/// nothing; an entry that cannot be read is left out; a missing folder gives none.
std::vector<DataSync::DataSyncRecordPtr> listStagedFiles(const std::string& folder);

/// The BEGINTRANSACTION body: a flattened message to "syncserver", operation
/// "BEGINTRANSACTION", row "DataSync" field "RemoteStatus" = `statusSet`, raw data the record
/// list. Throws (an Orvane or Poco exception) when it cannot be written.
std::string beginTransactionBody(const std::string& statusSet,
                                 const std::vector<DataSync::DataSyncRecordPtr>& records);

/// What the server reads of an ENDTRANSACTION body.
struct EndTransactionBody {
    std::string localStatus;   ///< the server's status set as the client last read it
    std::string remoteStatus;  ///< the client's status set
    std::string remotePeer;    ///< the client's name
    /// The valid records of the list, in list order (an invalid one is left out and logged).
    std::vector<Sync::FSSyncRecordPtr> records;
};

/// Reads an ENDTRANSACTION body of `length` bytes. False when the bytes are no flattened
/// message, its row "DataSync" lacks one of the three texts, or its raw data holds no
/// readable record list. Never throws for any input, and allocates no more than the input
/// can hold.
bool readEndTransactionBody(const unsigned char* bytes, std::size_t length,
                            EndTransactionBody& body);

}  // namespace SyncServer
}  // namespace Orvane

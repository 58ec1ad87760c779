#pragma once
// The server's answer to "begintransaction" as the client reads it.

#include "FSSyncRecord.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

/// What a "begintransaction" reply tells the client.
struct BeginTransactionReply {
    /// The server store's status-set text: field "RemoteStatus" of the row "DataSync".
    std::string serverStatus;
    /// The files already in the client's stage folder (full path, staged size), in list
    /// order; an invalid record is left out with "Invalid record in delta: ".
    std::vector<FSSyncRecordPtr> staged;
};

/// Reads the reply's `length` bytes as a flattened message. Bytes that are no such message
/// raise the message reader's exception (an Orvane::Exception, or a Poco exception for a
/// text without its end); a message without "RemoteStatus", or whose raw data holds no
/// readable record list, raises Poco::DataFormatException. Raw data of no bytes is an empty
/// list. Allocates no more than the bytes can hold.
BeginTransactionReply readBeginTransactionReply(const unsigned char* bytes, std::size_t length);

}  // namespace Sync
}  // namespace Orvane

#pragma once
// The download half's rules on what the server sends, apart from the requests and the files:
// the delta reply and the names of conflict copies.

#include "FSSyncRecord.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

/// What a "getsyncdelta" reply says.
struct DeltaReply {
    std::string operation;     ///< "GETDELTA", or "GETDELTAFAIL" when refused
    std::string localStatus;   ///< the client's status set the delta was cut against
    std::string remoteStatus;  ///< the server store's status set
    std::string remotePeer;
    std::string downloadBasePath;
    std::string protocolVersion;
    /// The valid records, in reply order; an invalid one is left out with the warning
    /// "Invalid record in delta: " (logger "Sync").
    std::vector<FSSyncRecordPtr> records;
};

/// Reads a reply body of `length` bytes as a message and its record list. False, with an
/// error line, when the bytes hold no message or its raw data no record list; a message
/// raises nothing.
bool readDeltaReply(const unsigned char* body, std::size_t length, DeltaReply& reply);

/// The conflict copy's name of the file named `fileName`, for the version produced by the
/// client `friendly` at the local time `date`: base + "(Conflict_" + friendly + "_" + date +
/// ")" + "." and the extension when there is one. "/", "\" and control characters of the
/// friendly name (another computer's text) become "_", so the name stays one entry.
std::string conflictFileName(const std::string& fileName, const std::string& friendly,
                             const std::string& date);

/// Whether `entry` is an earlier conflict copy of `fileName` from `friendly`: the copy's name
/// with any date of the pattern "%Y-%m-%d-%H-%M-%S". A user's file that merely holds such a
/// name ("xreport(Conflict_laptop_1).doc") is not.
bool isConflictCopyOf(const std::string& entry, const std::string& fileName,
                      const std::string& friendly);

}  // namespace Sync
}  // namespace Orvane

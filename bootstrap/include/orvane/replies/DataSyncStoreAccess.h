#pragma once
// DataSyncStoreAccess: what the data-sync message factories ask of a synchronised store.

#include "orvane/message/RawData.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Util {

/// One synchronised record set as the delta request and reply see it. The record-sync
/// engine's store implements it; the factories take it so that they need nothing above
/// this area.
class DataSyncStoreAccess {
public:
    virtual ~DataSyncStoreAccess();

    /// The name of the record set.
    virtual const std::string& getStoreName() const = 0;
    /// The name under which this computer's changes are versioned.
    virtual const std::string& getPeerName() const = 0;
    /// The text form of the store's status set.
    virtual std::string statusSetText() const = 0;
    /// The raw forms of the records that a side with the status set of `remoteStatus` (text
    /// form) lacks, in the order the delta lists them. A text that is no status set throws
    /// `boost::bad_lexical_cast`.
    virtual std::vector<Data::RawDataPtr> deltaRawForms(const std::string& remoteStatus) = 0;
};

}  // namespace Util
}  // namespace Orvane

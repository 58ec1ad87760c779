#pragma once
// DataSyncStatusDelta: one peer's share of the difference between two status sets.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace DataSync {

/// The versions (fromVersion, toVersion] of `peerName`'s changes that one side has and the
/// other lacks; fromVersion is 0 when the other side has none of them.
struct DataSyncStatusDelta {
    std::string peerName;
    Poco::Int64 fromVersion;
    Poco::Int64 toVersion;
};

}  // namespace DataSync
}  // namespace Orvane

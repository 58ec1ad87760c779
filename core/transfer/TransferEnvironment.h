#pragma once
// TransferEnvironment: what the file-transfer service asks of the rest of the process.

#include "orvane/message/PeerID.h"

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {

/// The logged-in profile's facts through Orvane::API, the chunk sizes through the settings
/// and the clock. The plug-in uses this default; tests hand the service their own. Called on the
/// service thread only.
class TransferEnvironment {
public:
    virtual ~TransferEnvironment();

    /// True while a profile is logged in.
    virtual bool isProfileLoggedIn() const;
    /// The logged-in profile's own PeerID (not valid when none is logged in).
    virtual Data::PeerID ownPeerID() const;
    /// The logged-in profile's user-data folder: the only folder peers may write into.
    virtual std::string userDataFolder() const;
    /// True when the last lookup found the peer on the local network.
    virtual bool isPeerLocal(const Data::PeerID& peer) const;
    /// The setting "LAN_XFer_Size" (default 1024000), read at every call.
    virtual int lanChunkSize() const;
    /// The setting "WAN_XFer_Size" (default 51200), read at every call.
    virtual int wanChunkSize() const;
    /// The largest "FILE_FULL_SIZE" a peer may offer, in bytes: the setting
    /// "MaxTransferFileMB" (default 65536, 64 GiB; a value below 1 counts as the default),
    /// read at every call.
    virtual Poco::Int64 largestReceivedFile() const;
    /// How many chunk requests of one piece a receiver keeps outstanding at once:
    /// Transfer::kChunksInFlight.
    virtual int chunksInFlight() const;
    /// Milliseconds of the system's monotonic clock (System::TimerClock), by which the
    /// service times how long its peers have been silent.
    virtual Poco::UInt64 milliseconds() const;
};

}  // namespace Core
}  // namespace Orvane

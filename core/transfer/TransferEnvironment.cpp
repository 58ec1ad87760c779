/*
 * Answers the transfer service's questions about profile, peers, settings and time by forwarding
 * each to the process-wide API. It keeps no state, so a changed setting takes effect at the next
 * call.
 */
#include "TransferEnvironment.h"

#include "TransferProtocol.h"

#include "orvane/dispatch/TimerClock.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIPeerManager.h"
#include "orvane/usermanager/APIProfileManager.h"

namespace Orvane {
namespace Core {

TransferEnvironment::~TransferEnvironment() = default;

bool TransferEnvironment::isProfileLoggedIn() const
{
    return API::ProfileManager::isProfileLoggedIn();
}

Data::PeerID TransferEnvironment::ownPeerID() const { return API::ProfileManager::getPeerID(); }

std::string TransferEnvironment::userDataFolder() const
{
    return API::ProfileManager::getProfileUserDataDir();
}

bool TransferEnvironment::isPeerLocal(const Data::PeerID& peer) const
{
    return API::PeerManager::isPeerLocal(peer);
}

int TransferEnvironment::lanChunkSize() const
{
    // Returned as configured, even below 1; Transfer::chunkSize replaces such values with the
    // default.
    return Orvane::Settings()->getInt("LAN_XFer_Size", Transfer::kDefaultLanChunk);
}

int TransferEnvironment::wanChunkSize() const
{
    return Orvane::Settings()->getInt("WAN_XFer_Size", Transfer::kDefaultWanChunk);
}

Poco::Int64 TransferEnvironment::largestReceivedFile() const
{
    int megabytes =
        Orvane::Settings()->getInt("MaxTransferFileMB", Transfer::kDefaultMaxTransferFileMB);
    if (megabytes < 1) megabytes = Transfer::kDefaultMaxTransferFileMB;
    // The cast precedes the shift because an int would overflow from 2048 MiB on (2048 << 20 is
    // 2^31). The default of 65536 gives 68719476736 bytes.
    return static_cast<Poco::Int64>(megabytes) << 20;
}

int TransferEnvironment::chunksInFlight() const { return Transfer::kChunksInFlight; }

Poco::UInt64 TransferEnvironment::milliseconds() const
{
    return System::TimerClock::monotonic()->milliseconds();
}

}  // namespace Core
}  // namespace Orvane

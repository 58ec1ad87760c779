#pragma once
// PeerRegistryAccess: how the profile database reaches the peer registry's add.

#include "orvane/profile/Peer.h"

#include <functional>

namespace Orvane {
namespace Misc {
class ConfigDb;
}  // namespace Misc

namespace Data {

/// The peer registry's `peerAdd` as the member-list save calls it. The registry installs
/// its own add (which stores and announces the peer); until then the stand-in refuses an
/// empty pointer and a peer already stored, and stores the rest with `ConfigDb::peerAdd`,
/// announcing nothing.
class PeerRegistryAccess {
public:
    /// The registry's add of a peer; true when stored.
    typedef std::function<bool(const PeerPtr&)> AddFunction;

    /// Adds the peer through the installed registry, else through the stand-in on `db`.
    static bool peerAdd(Misc::ConfigDb& db, const PeerPtr& peer);
    /// Installs the registry's add for every thread; an empty function restores the stand-in.
    static void install(AddFunction add);
};

}  // namespace Data
}  // namespace Orvane

#pragma once
// NetworkSwitch: how the update manager turns peer networking off while it swaps a plug-in.

namespace Orvane {
namespace Patch {

/// Peer networking as the update manager switches it around the unload of a plug-in
/// library. The base class forwards to the network settings of the owner of the data
/// managers (`Data::NetworkManager::networkEnable`); with no owner registered it reports
/// networking off and switching does nothing. Tests pass a switch of their own.
class NetworkSwitch {
public:
    virtual ~NetworkSwitch();

    /// True when peer networking is on.
    virtual bool networkEnable() const;
    /// Switches peer networking on or off (stored and announced by the network settings).
    virtual void networkEnable(bool enable);
};

}  // namespace Patch
}  // namespace Orvane

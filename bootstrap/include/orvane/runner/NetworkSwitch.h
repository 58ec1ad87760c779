#pragma once
// NetworkSwitch: how the update manager turns peer networking off while it swaps a plug-in.

namespace Orvane {
namespace Patch {

/// Peer networking as the update manager switches it around the unload of a plug-in
/// library. The owner of the network settings passes an implementation that forwards to
/// them; the base class stands for a system without peer networking: it reports networking
/// off and switching it does nothing.
class NetworkSwitch {
public:
    virtual ~NetworkSwitch();

    /// True when peer networking is on. Base: false.
    virtual bool networkEnable() const;
    /// Switches peer networking on or off. Base: nothing.
    virtual void networkEnable(bool enable);
};

}  // namespace Patch
}  // namespace Orvane

#pragma once
// MiscSettings: the computed settings, kept in memory only.

#include "orvane/settings/SettingsLayer.h"

#include <string>

namespace Orvane {
namespace Misc {

/// The computed settings layer: ErrorLogRoot and Domain, set once the data root and the
/// peer domain are known.
class MiscSettings : public SettingsLayer {
public:
    /// An empty layer.
    MiscSettings();
    ~MiscSettings() override;

    /// Sets ErrorLogRoot to `dataRoot` + "/errorlogs/logs" and Domain to `peerDomain`
    /// (both texts, replacing earlier values).
    void init(const std::string& dataRoot, const std::string& peerDomain);
};

}  // namespace Misc
}  // namespace Orvane

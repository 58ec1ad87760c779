#pragma once
// Config: the installation settings of "config.xml" in the working folder (never written).

#include "orvane/settings/SettingsLayer.h"

#include <string>

namespace Orvane {
namespace Misc {

/// The installation settings layer: AppRoot (the data root) and the addresses of the
/// maker's services. Read at init, never written back.
class Config : public SettingsLayer {
public:
    /// The HTTPS address of the relay-list service, the default of RelayServiceURL.
    static const char* const DEFAULT_RELAY_SERVICE_URL;

    /// An empty layer; nothing is read until init.
    Config();
    ~Config() override;

    /// Reads "config.xml" from the working folder (a missing or bad file reads as empty),
    /// then fills the defaults: AppRoot "approot" when missing or empty, replaced by
    /// `appRootOverride` when that is not empty; PluginListURL, RSSURL, DownloadPageURL (the
    /// download page named by invitation e-mails, "https://orvane.invalid/download") and
    /// RelayServiceURL when missing or empty; DomainListURL "" when missing; SSLKeyPassphrase
    /// "brisek" and ClientCAFile "clientca.pem" (the TLS key passphrase and extra client CA file)
    /// when missing; RelayPort 24466 (the relay server's TLS port) and UPnPGatewayURL "" (the
    /// root description of the internet gateway to use; empty: the one discovery finds) when
    /// missing.
    void init(const std::string& appRootOverride);
};

}  // namespace Misc
}  // namespace Orvane

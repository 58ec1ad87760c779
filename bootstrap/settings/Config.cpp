/*
 * Fills the settings row from config.xml and then closes its gaps with fixed defaults, all under
 * the lock.
 */
#include "orvane/settings/Config.h"

#include "settings/SettingsDefaults.h"

namespace Orvane {
namespace Misc {

const char* const Config::DEFAULT_RELAY_SERVICE_URL =
    "https://relay.invalid/api/relay/getrelay.php";

Config::Config() = default;

Config::~Config() = default;

void Config::init(const std::string& appRootOverride)
{
    std::lock_guard<std::mutex> lock(_mutex);
    readRowFile("config.xml", _row);

    // The result of fixedDefault is dereferenced untested, so a key added to these lists needs a
    // fixed default.
    for (const char* key : {"AppRoot", "PluginListURL", "RSSURL", "DownloadPageURL"})
        if (isMissingOrEmptyText(_row, key)) _row.setVariantField(key, *fixedDefault(key));
    // Comes after the file and the default, so a given override wins over both.
    if (!appRootOverride.empty()) _row.setVariantField("AppRoot", appRootOverride);

    for (const char* key :
         {"DomainListURL", "SSLKeyPassphrase", "ClientCAFile", "RelayPort", "UPnPGatewayURL"})
        setWhenMissing(key, *fixedDefault(key));
    if (isMissingOrEmptyText(_row, "RelayServiceURL"))
        _row.setVariantField("RelayServiceURL", *fixedDefault("RelayServiceURL"));
}

}  // namespace Misc
}  // namespace Orvane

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

    if (isMissingOrEmptyText(_row, "AppRoot")) _row.setVariantField("AppRoot", "approot");
    if (!appRootOverride.empty()) _row.setVariantField("AppRoot", appRootOverride);

    if (isMissingOrEmptyText(_row, "PluginListURL")) _row.setVariantField("PluginListURL", "");
    if (isMissingOrEmptyText(_row, "RSSURL")) _row.setVariantField("RSSURL", "");
    setWhenMissing("DomainListURL", "");
    setWhenMissing("SSLKeyPassphrase", "brisek");
    setWhenMissing("ClientCAFile", "clientca.pem");
    setWhenMissing("MaxGZipInflatedSize", 268435456);
    if (isMissingOrEmptyText(_row, "RelayServiceURL"))
        _row.setVariantField("RelayServiceURL", DEFAULT_RELAY_SERVICE_URL);
}

}  // namespace Misc
}  // namespace Orvane

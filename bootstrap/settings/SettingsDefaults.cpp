/*
 * Holds the default values of settings and tests whether a stored field counts as unset.
 * fixedDefault starts from the configExDefaults list and adds further keys, so a default is
 * written down once. Both tables are built on first use and not changed afterwards, so readers
 * need no lock and the returned pointers and references last until static objects are destroyed.
 */
#include "settings/SettingsDefaults.h"

#include "orvane/settings/Config.h"

#include <map>

namespace Orvane {
namespace Misc {

const std::vector<SettingDefault>& configExDefaults()
{
    // The type of each literal decides which getter matches later: PurgeCount is the text "5" and
    // needs getString, while HTTPProxyPort is the int 80 and needs getInt.
    static const std::vector<SettingDefault> defaults = {
        {"EnableErrorLog", true},
        {"LogLevel", "information"},
        {"EnableDNS", false},
        {"EnableDomain", false},
        {"DomainServerPort", 24465},
        {"DomainHTTPSPort", 443},
        {"NetworkAccess", true},
        {"WebAccess", "all"},
        {"RemoteAdmin", false},
        {"MaxNetworkConnections", 200},
        {"LogAsync", true},
        {"KeepLog", "1 days"},
        {"PurgeCount", "5"},
        {"HTTPProxyHost", ""},
        {"HTTPProxyPort", 80},
        {"NetworkInterface", 0},
        {"DefaultLanguage", "english"},
        {"LAN_XFer_Size", 1024000},
        {"WAN_XFer_Size", 51200},
        {"WAN_LAN_Redirect", true},
    };
    return defaults;
}

const Data::VariantField* fixedDefault(const std::string& key)
{
    // The lambda runs once, when the static is initialised. Its assignments would replace an entry
    // of the same key taken from the list.
    static const std::map<std::string, Data::VariantField> defaults = [] {
        std::map<std::string, Data::VariantField> all(configExDefaults().begin(),
                                                      configExDefaults().end());
        all["HttpPort"] = 10001;
        all["AppRoot"] = "approot";
        all["PluginListURL"] = "";
        all["RSSURL"] = "";
        all["DownloadPageURL"] = "https://orvane.invalid/download";
        all["DomainListURL"] = "";
        all["RelayServiceURL"] = Config::DEFAULT_RELAY_SERVICE_URL;
        all["SSLKeyPassphrase"] = "brisek";
        all["ClientCAFile"] = "clientca.pem";
        all["RelayPort"] = 24466;
        all["UPnPGatewayURL"] = "";
        all["MaxGZipInflatedSize"] = 268435456;
        all["MaxUpdateFileBytes"] = 1073741824;
        all["UploadPartKeepHours"] = 24;
        return all;
    }();
    auto it = defaults.find(key);
    return it == defaults.end() ? nullptr : &it->second;
}

bool isMissingOrEmptyText(const Data::VariantRow& row, const std::string& key)
{
    const Data::VariantField* field = row.find(key);
    // A field of another type counts as missing; the type is checked before getString is called.
    if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_STRING) return true;
    return field->getString().empty();
}

bool isMissingOrZeroInt(const Data::VariantRow& row, const std::string& key)
{
    const Data::VariantField* field = row.find(key);
    if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_INT) return true;
    // A stored 0 counts as unset: 0 gives true, 8080 gives false.
    return field->getInt() == 0;
}

}  // namespace Misc
}  // namespace Orvane

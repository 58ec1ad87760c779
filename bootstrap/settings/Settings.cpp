#include "orvane/settings/Settings.h"

#include "orvane/platform/Folders.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"

#include <exception>

namespace Orvane {
namespace Misc {

Settings::Settings()
    : _ini(new IniConfigManager()),
      _config(new Config()),
      _configEx(new ConfigEx()),
      _misc(new MiscSettings())
{
    try {
        _localConfig.read(std::string("localconfig.xml"));
    } catch (const std::exception&) {
        // An unparsable file keeps the entries read before the fault.
    }
}

Settings::~Settings() = default;

Data::VariantField Settings::getSetting(const std::string& key) const
{
    if (key != "AppRoot") {
        const Data::VariantField* local = _localConfig.find(key);
        if (local) return *local;
    }
    Data::VariantField value;
    if (_config->findValue(key, value)) return value;
    if (_configEx->findValue(key, value)) return value;
    return _misc->getValue(key);
}

std::string Settings::chooseDataRoot(const std::string& launchValue) const
{
    std::string root = launchValue;
    if (root.empty()) {
        const Data::VariantField* local = _localConfig.find("AppRoot");
        if (local && !local->isEmpty() && local->type() == Data::VariantField::TYPE_STRING)
            root = local->getString();
    }
    if (root.empty() || root == "HOME") return Platform::Folders::dataRoot();
    return root;
}

}  // namespace Misc
}  // namespace Orvane

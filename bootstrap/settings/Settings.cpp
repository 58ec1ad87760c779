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

SettingValue Settings::getSetting(const std::string& key) const
{
    if (key != "AppRoot") {
        const Data::VariantField* local = _localConfig.find(key);
        if (local) return SettingValue(key, *local);
    }
    Data::VariantField value;
    if (_config->findValue(key, value)) return SettingValue(key, value);
    if (_configEx->findValue(key, value)) return SettingValue(key, value);
    return _misc->getValue(key);
}

namespace {

/// The key's value read as its fallback's type; the fallback when no layer holds the key.
template <typename T>
T readOr(const Settings& settings, const std::string& key, const T& fallback,
         T (SettingValue::*get)() const)
{
    try {
        return (SettingValue(key, settings.getSetting(key), Data::VariantField(fallback)).*get)();
    } catch (const SettingNotFound&) {
        return fallback;
    }
}

}  // namespace

bool Settings::getBool(const std::string& key, bool fallback) const
{
    return readOr(*this, key, fallback, &SettingValue::getBool);
}

int Settings::getInt(const std::string& key, int fallback) const
{
    return readOr(*this, key, fallback, &SettingValue::getInt);
}

std::string Settings::getString(const std::string& key, const std::string& fallback) const
{
    return readOr(*this, key, fallback, &SettingValue::getString);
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

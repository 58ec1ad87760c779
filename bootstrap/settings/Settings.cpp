/*
 * Answers lookups from a stack of layers, where the first one holding the key wins: the local XML
 * file, then _config, _configEx and _misc. The public getters differ in what a missing key gives:
 * an exception, the fixed default or the caller's fallback. Found values are wrapped in a
 * SettingValue, so a value of the wrong type is replaced by a default as well.
 */
#include "orvane/settings/Settings.h"

#include "orvane/platform/Folders.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "settings/SettingsDefaults.h"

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
    Data::VariantField value;
    if (!findSetting(key, value)) throw SettingNotFound();
    return SettingValue(key, value);
}

SettingValue Settings::getSettingOrDefault(const std::string& key) const
{
    Data::VariantField value;
    if (!findSetting(key, value)) {
        // For a key without a fixed default the value stays unset, and the getters of the result
        // give zero values.
        if (const Data::VariantField* fixed = fixedDefault(key)) value = *fixed;
    }
    return SettingValue(key, value);
}

bool Settings::findSetting(const std::string& key, Data::VariantField& value) const
{
    // A local AppRoot may be the word HOME, which chooseDataRoot turns into a real folder, so it
    // is not returned here as it stands.
    if (key != "AppRoot") {
        const Data::VariantField* local = _localConfig.find(key);
        // Presence decides, not content: an empty local entry still hides the layers below.
        if (local) {
            value = *local;
            return true;
        }
    }
    return _config->findValue(key, value) || _configEx->findValue(key, value) ||
           _misc->findValue(key, value);
}

namespace {

/// The key's value read as its fallback's type; the fallback when no layer holds the key.
template <typename T>
T readOr(const Settings& settings, const std::string& key, const T& fallback,
         T (SettingValue::*get)() const)
{
    // Looked up without the exception: the web server reads settings on every request.
    Data::VariantField value;
    if (!settings.findSetting(key, value)) return fallback;
    // The fallback travels along as a field of type T, so a stored value of another type gives the
    // caller's fallback and not the key's fixed default.
    return (SettingValue(key, value, Data::VariantField(fallback)).*get)();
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
    // A launch value wins over the local file's AppRoot, which counts if it is text. From either
    // source, HOME or an empty result selects the platform's data folder.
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

#pragma once
// Settings: the process-wide settings, four layers stacked into one lookup.

#include "orvane/settings/Exceptions.h"
#include "orvane/settings/SettingValue.h"
#include "orvane/message/VariantField.h"
#include "orvane/message/VariantRow.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Misc {

class Config;
class ConfigEx;
class IniConfigManager;
class MiscSettings;

/// Owns the settings layers and answers a key from the first layer that holds it: the local
/// overrides of "localconfig.xml" (every key but AppRoot), the installation settings
/// ("config.xml"), the data-root settings ("configex.xml"), the computed settings. Also owns
/// the INI store. Lookups return copies and may run on any thread while values are replaced.
class Settings {
public:
    /// Creates the four layer objects (none initialised) and the INI store (not opened), and
    /// reads "localconfig.xml" from the working folder (a missing file gives no overrides).
    Settings();
    virtual ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    /// A copy of the key's value from the first layer that holds it; throws SettingNotFound
    /// (no message text) when none does. Its typed getters answer the key's default for a
    /// value of another type (see SettingValue).
    SettingValue getSetting(const std::string& key) const;
    /// The key's value, or its fixed default (the settings' one table of defaults) when no
    /// layer holds it; an empty value, which the typed getters read as the type's empty
    /// value, for a key without a default. Never throws.
    SettingValue getSettingOrDefault(const std::string& key) const;
    /// The same lookup without the exception: false, `value` untouched, when no layer holds
    /// the key.
    bool findSetting(const std::string& key, Data::VariantField& value) const;

    /// The key's bool; `fallback` when no layer holds the key or it holds another type.
    bool getBool(const std::string& key, bool fallback) const;
    /// The key's int; `fallback` when no layer holds the key or it holds another type.
    int getInt(const std::string& key, int fallback) const;
    /// The key's text; `fallback` when no layer holds the key or it holds another type.
    std::string getString(const std::string& key, const std::string& fallback) const;

    /// The installation settings layer (the pointer never changes).
    const boost::shared_ptr<Config>& getConfig() const { return _config; }
    /// The data-root settings layer (the pointer never changes).
    const boost::shared_ptr<ConfigEx>& getConfigEx() const { return _configEx; }
    /// The computed settings layer (the pointer never changes).
    const boost::shared_ptr<MiscSettings>& getMisc() const { return _misc; }
    /// The INI store of the data root (the pointer never changes).
    const boost::shared_ptr<IniConfigManager>& getIniConfigManager() const { return _ini; }
    /// The local overrides as read at construction (never changed afterwards).
    const Data::VariantRow& getLocalConfig() const { return _localConfig; }

    /// The data root to start with: `launchValue` when not empty, else the local overrides'
    /// AppRoot when it is a non-empty text, else "HOME"; the value "HOME" means the
    /// platform's default data root (Platform::Folders::dataRoot).
    std::string chooseDataRoot(const std::string& launchValue) const;

private:
    boost::shared_ptr<IniConfigManager> _ini;
    boost::shared_ptr<Config> _config;
    boost::shared_ptr<ConfigEx> _configEx;
    boost::shared_ptr<MiscSettings> _misc;
    Data::VariantRow _localConfig;
};

}  // namespace Misc
}  // namespace Orvane

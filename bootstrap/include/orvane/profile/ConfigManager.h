#pragma once
// ConfigManager: the logged-in profile's configuration values by section and name.

#include <string>

namespace Orvane {
namespace Data {

/// A stateless facade over the CONFIG table of the profile database of the moment (reached
/// through `ProfileDatabaseSource::current()`). With no database it answers as
/// an unopened database does: the default, false, nothing written, each with its error line
/// on "UserManager".
class ConfigManager {
public:
    /// Nothing to set up.
    ConfigManager();
    /// Nothing to tear down.
    ~ConfigManager();

    /// The stored value, or `defaultValue` when there is none.
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue) const;
    /// A value is stored for (section, name).
    bool doesConfigExist(const std::string& section, const std::string& name) const;
    /// Inserts the value or replaces the stored one; false when it could not be stored.
    bool setConfigValue(const std::string& section, const std::string& name,
                        const std::string& value) const;
};

}  // namespace Data
}  // namespace Orvane

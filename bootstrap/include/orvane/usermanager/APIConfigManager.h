#pragma once
// Orvane::API::ConfigManager: the plug-in API over the local service's ConfigManager.

#include "orvane/usermanager/APIExport.h"

#include <string>

namespace Orvane {
namespace API {

/// The configuration values of the logged-in profile. Each function calls the operation of the same
/// name (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace ConfigManager {

/// The stored value, or the default.
ORVANE_API std::string getConfigValue(const std::string& key, const std::string& name,
                                      const std::string& defaultValue);
/// Whether a value is stored.
ORVANE_API bool doesConfigExist(const std::string& key, const std::string& name);
/// Stores the value.
ORVANE_API void setConfigValue(const std::string& key, const std::string& name,
                               const std::string& value);

}  // namespace ConfigManager
}  // namespace API
}  // namespace Orvane

#pragma once
// Orvane::API::PathFilterManager: the plug-in API over the local service's PathFilterManager.

#include "orvane/usermanager/APIExport.h"

#include <string>

namespace Orvane {
namespace API {

/// The path filters of the logged-in profile. Each function calls the operation of the same name
/// (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace PathFilterManager {

/// Stores a filter; its id, -1 on failure.
ORVANE_API int pathFilterAdd(const std::string& filter);
/// Deletes a filter.
ORVANE_API bool pathFilterRemove(int id);
/// The filters as one regular expression. Calls `getPathFilterRegex`.
ORVANE_API std::string pathFilterRegex();

}  // namespace PathFilterManager
}  // namespace API
}  // namespace Orvane

#pragma once
// CurrentFolder: changing the process's current folder.

#include <string>

namespace Orvane {
namespace Platform {

/// Makes `path` the current folder of the whole process. False (and no change) when the
/// folder cannot be entered.
bool setCurrentFolder(const std::string& path);

}  // namespace Platform
}  // namespace Orvane

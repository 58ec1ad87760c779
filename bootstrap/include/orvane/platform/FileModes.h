#pragma once
// FileModes: the system's own permissions on files the platform makes.

#include <string>

namespace Orvane {
namespace Util {

/// Applies the system's own permissions to a new file or folder; on this platform it
/// changes nothing and answers true.
bool setCustomPermissions(const std::string& path, bool recursive);

}  // namespace Util
}  // namespace Orvane

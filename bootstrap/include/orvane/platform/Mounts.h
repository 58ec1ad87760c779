#pragma once
// Mounts: whether a folder's file system is there.

#include <string>

namespace Orvane {
namespace Util {

/// Whether the folder's file system is mounted; always true on this platform.
bool isDirMounted(const std::string& path);

}  // namespace Util
}  // namespace Orvane

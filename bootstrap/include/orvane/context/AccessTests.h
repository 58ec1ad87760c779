#pragma once
// Whether a file or a path may be served to a caller.

#include <string>

namespace Orvane {
namespace Util {

/// False when the lower-cased name contains "ini.db", "profile.db", "profile.vr",
/// "orvane.db" or "rootlist.xml" (the system's own database and settings files).
bool isAllowedFile(const std::string& name);

/// Whether the path may be browsed, for the logged-in profile (ProfileAccess::current()):
/// "SYNCEDFILES" stands for the profile's sync folder (refused when it has none); "",
/// "usbdrives" and "USBDRIVES" are allowed; a path with a ".." component is refused, and so is
/// one the profile's path filter (case-insensitive) finds a match in. With roots enabled
/// the path must lie inside one root (isPathInside: canonical, symbolic links resolved,
/// case-sensitive); the root "USBDRIVES" stands for the removable-drive folders. `flag` has
/// no effect. An invalid path-filter expression raises Poco::RegularExpressionException.
bool isAllowedPath(const std::string& path, bool flag = false);

/// Whether a picture may be taken from `path` into a profile or a group: a file the owner may
/// browse (isAllowedPath and isAllowedFile), or an upload the web server holds
/// (isInUploadTempFolder). An invalid path-filter expression refuses.
bool isOfferablePicture(const std::string& path);

}  // namespace Util
}  // namespace Orvane

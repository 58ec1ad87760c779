#pragma once
// DrivePaths: the drive-path form of WebDAV URLs.
//
// A drive path names a folder of the local disk in the URL: the text after "/Drive_" up to
// the next "/" is the drive token; split at "_", its first part names the disk root "/"
// (whatever it says) and every further part a folder below it; the rest of the URL path is
// the path below that folder. "/Drive_root/home/u/a.txt" and "/Drive_root_home_u/a.txt" are
// both "/home/u/a.txt". A folder whose name holds "_" is reachable only after the token.
#include <string>

namespace Orvane {
namespace Core {

/// The local path of a decoded URL path: "" for "/" (the top level, the list of drive
/// roots), for "" and for a path without "/Drive_"; else the folder the drive token names
/// ("/" and then each further part followed by "/", parts trimmed of white space) followed by
/// the rest of the path after the token's "/".
std::string convertDrivePathToLocal(const std::string& urlPath);

/// The name under which the top level lists the local folder `root` (absolute), ending in
/// "/": "Drive_root/" for "/", "Drive_root_home_u/" for "/home/u". From the first folder
/// whose name holds "_" on, the names follow the token as path segments
/// ("Drive_root_home/my_files/" for "/home/my_files").
std::string driveHrefName(const std::string& root);

}  // namespace Core
}  // namespace Orvane

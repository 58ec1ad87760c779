/*
 * Translates between the drive form of a WebDAV URL path and a path on the local disk, one
 * function for each direction. Both cut their input with the same splitter, the one at "_" inside
 * the token, the other at "/". No state is kept between calls.
 */
#include "DrivePaths.h"

#include "orvane/util/PathUtil.h"

#include <Poco/String.h>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

const std::string DRIVE_MARK = "/Drive_";

// Empty parts are kept, so an empty text gives one empty part.
std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string convertDrivePathToLocal(const std::string& urlPath)
{
    const std::string path = urlPath.empty() ? std::string("/") : urlPath;
    if (path == "/") return std::string();
    const std::string::size_type mark = path.find(DRIVE_MARK);
    if (mark == std::string::npos) return std::string();
    const std::string rest = path.substr(mark + DRIVE_MARK.size());
    const std::string::size_type slash = rest.find('/');
    const std::vector<std::string> parts = splitAt(rest.substr(0, slash), '_');
    std::string result = "/";
    // Starts at 1 because part 0 stands for the disk root: "root_home_u" gives "/home/u/".
    for (std::size_t i = 1; i < parts.size(); ++i) result += Poco::trim(parts[i]) + "/";
    result = Util::convertPathToNative(result);
    if (slash != std::string::npos && slash + 1 < rest.size())
        result += Util::convertPathToNative(rest.substr(slash + 1));
    return result;
}

std::string driveHrefName(const std::string& root)
{
    std::string token = "Drive_root";
    std::string below;
    for (const std::string& name : splitAt(root, '/')) {
        if (name.empty()) continue;
        // Once a name has gone to `below`, the later ones must follow it there, or the folders
        // would change order. A name with outer white space stays out of the token because
        // convertDrivePathToLocal trims the token's parts.
        if (below.empty() && name.find('_') == std::string::npos && Poco::trim(name) == name)
            token += "_" + name;
        else
            below += name + "/";
    }
    return token + "/" + below;
}

}  // namespace Core
}  // namespace Orvane

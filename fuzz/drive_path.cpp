// libFuzzer target: the drive-path form of WebDAV URLs, as the request path and as the
// "Destination" header (a URL whose path is decoded first) are read.
//
// The first byte picks the reading; the rest is the text. The local path is "" or absolute,
// and a local folder listed under its drive name reads back as itself.

#include "DrivePaths.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        // "Destination": an absolute URL or a path, percent-decoded by the URI reader.
        try {
            text = Poco::URI(text).getPath();
        } catch (const Poco::Exception&) {
            return 0;  // answered 400 by the WebDAV front
        }
    }
    const std::string local = Orvane::Core::convertDrivePathToLocal(text);
    if (!local.empty() && local[0] != '/') std::abort();

    // The name a folder is listed under leads back to that folder.
    if (!local.empty() && local.find("//") == std::string::npos &&
        local.find('\\') == std::string::npos) {
        std::string folder = local;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::string name = Orvane::Core::driveHrefName(folder);
        const std::string back = Orvane::Core::convertDrivePathToLocal("/" + name);
        if (back != (folder == "/" ? folder : folder + "/")) std::abort();
    }
    return 0;
}

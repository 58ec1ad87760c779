/*
 * Reshapes path and URL text without looking at the file system. The splitting and joining
 * functions share segmentsOf, which takes both "/" and "\" as separators on any platform, so mixed
 * paths work. Joining puts separators only between segments, so a trailing one is lost there,
 * while convertPathToNative swaps characters in place and keeps it.
 */
#include "orvane/util/PathUtil.h"

#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <exception>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

const char separators[] = "/\\";

char nativeSeparator() { return Poco::Path::separator(); }

char nonNativeSeparator() { return nativeSeparator() == '/' ? '\\' : '/'; }

/// The texts between separators: an empty one between adjacent separators and before a
/// leading separator stays; a trailing separator adds none.
std::vector<std::string> segmentsOf(const std::string& path)
{
    std::vector<std::string> segments;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = path.find_first_of(separators, start);
        if (end == std::string::npos) {
            // "/a//b/" gives "", "a", "", "b": the empty texts let a join restore the leading and
            // doubled separators.
            if (start < path.size()) segments.push_back(path.substr(start));
            return segments;
        }
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

std::string joinSegments(const std::string& path, char separator)
{
    const std::vector<std::string> segments = segmentsOf(path);
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += separator;
        out += segments[i];
    }
    return out;
}

}  // namespace

void addEndingSeparator(const std::string& path, std::string& out)
{
    if (path.empty()) {
        out.clear();
        return;
    }
    // A run of trailing separators of either kind becomes one native separator. A path of
    // separators alone has nothing to keep and ends up as that single separator.
    std::string::size_type last = path.find_last_not_of(separators);
    out = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    out += nativeSeparator();
}

void addSeparatorToURL(const std::string& url, std::string& out)
{
    if (url.empty())
        out.clear();
    else if (url.back() == '/')
        out = url;
    else
        out = url + "/";
}

// The last segment goes to `name` and the rest to `folder`, each followed by a native separator:
// "a/b/c" gives "c" and "a/b/" where "/" is native. `folder` is appended to, so the caller passes
// it empty; an empty path leaves both outputs as they were.
void splitFolder(const std::string& path, std::string& name, std::string& folder)
{
    const std::vector<std::string> segments = segmentsOf(path);
    if (segments.empty()) return;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        folder += segments[i];
        folder += nativeSeparator();
    }
    name = segments.back();
}

std::string getExtension(const std::string& path)
{
    try {
        // Poco::Path throws on text it cannot parse as a native path; such a path counts as having
        // no extension.
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getExtension();
    } catch (const std::exception& e) {
        Poco::Logger::get("root").trace(std::string("Orvane::Util::getExtension") +
                                        "Exception ignored " + e.what());
    }
    return std::string();
}

std::string convertPathToNative(const std::string& path)
{
    std::string out(path);
    const char from = nonNativeSeparator();
    for (char& c : out)
        if (c == from) c = nativeSeparator();
    return out;
}

std::string convertPathToNonNative(const std::string& path)
{
    return joinSegments(path, nonNativeSeparator());
}

std::string convertPathToWindows(const std::string& path)
{
    return joinSegments(path, nativeSeparator());
}

}  // namespace Util
}  // namespace Orvane

#pragma once
// PathUtil: folder separators and path pieces.
//
// The native separator is the one Poco::Path::separator() reports ("/" here); the
// non-native separator is the other of slash and backslash. Segments are the texts between
// every slash and every backslash: an empty segment between adjacent separators and before
// a leading separator stays, a trailing separator adds none.

#include <string>

namespace Orvane {
namespace Util {

/// `out` = `path` without its trailing slashes and backslashes, plus one native separator.
/// An empty path gives ""; a path of separators only gives the separator alone.
void addEndingSeparator(const std::string& path, std::string& out);

/// `out` = `url` with "/" appended, unless it is empty (out "") or ends in "/" (out = url).
void addSeparatorToURL(const std::string& url, std::string& out);

/// Appends every segment but the last to `folder`, each followed by a native separator
/// (`folder` is not cleared), and sets `name` to the last segment. An empty path leaves
/// both untouched.
void splitFolder(const std::string& path, std::string& name, std::string& folder);

/// The text after the last dot of the last component of the path as Poco::Path parses it
/// in native form; "" when there is no dot, when the path ends in a separator, or when the
/// path cannot be parsed (then logged at trace level on "root").
std::string getExtension(const std::string& path);

/// The path with every non-native separator replaced by the native one.
std::string convertPathToNative(const std::string& path);

/// The segments joined by the non-native separator ("\"): doubled and leading separators
/// keep their place, a trailing one is dropped.
std::string convertPathToNonNative(const std::string& path);

/// The segments joined by one native separator; the form handed to folder-change watches.
std::string convertPathToWindows(const std::string& path);

}  // namespace Util
}  // namespace Orvane

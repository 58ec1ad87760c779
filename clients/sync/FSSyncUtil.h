#pragma once
// Path separators of the synchronised tree and the executable attribute of its files.

#include <string>

namespace Poco {
class File;
}

namespace Orvane {
namespace Sync {

/// A copy of the path with every "\" turned into "/" (the wire's and the client database's
/// form).
std::string toUnixPath(const std::string& path);

/// A copy of the path with every "/" turned into "\" (the form records hold).
std::string toWindowsPath(const std::string& path);

/// "x," when the file may be executed, else the empty text.
std::string getFileAttribs(const Poco::File& file);

/// Marks the file executable when one of the text's ","-separated tokens is exactly "x";
/// other tokens are ignored, nothing clears the mark, and failures are swallowed.
void setFileAttribs(const std::string& attribs, Poco::File& file);

}  // namespace Sync
}  // namespace Orvane

/*
 * Converts path separators in copies of the text, and carries a file's executable mark to and from
 * its attribute text.
 */
#include "FSSyncUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>

namespace Orvane {
namespace Sync {

std::string toUnixPath(const std::string& path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string toWindowsPath(const std::string& path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string getFileAttribs(const Poco::File& file) { return file.canExecute() ? "x," : ""; }

void setFileAttribs(const std::string& attribs, Poco::File& file)
{
    // For "x," the first comma is at 1 and gives the token "x"; start then becomes 2, the text's
    // length, where substr still answers with an empty token, and the loop ends.
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type end = attribs.find(',', start);
        const std::string token = attribs.substr(start, end - start);
        if (token == "x") {
            try {
                file.setExecutable(true);
            } catch (...) {
                // The mark is a convenience; a file that refuses it is still synchronised.
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace Sync
}  // namespace Orvane

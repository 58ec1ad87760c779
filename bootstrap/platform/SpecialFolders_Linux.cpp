// Linux implementation of Orvane::Platform::SpecialFolders: the xdg-user-dirs file.

#include "orvane/platform/SpecialFolders.h"

#include "orvane/platform/Folders.h"

#include <cstdlib>
#include <fstream>

namespace Orvane {
namespace Platform {

namespace {

/// The value of `key` in the user-dirs file, with "$HOME" expanded; "" when the file or
/// the key is missing or the value is neither absolute nor below $HOME. The file holds
/// shell assignments such as XDG_DESKTOP_DIR="$HOME/Desktop".
std::string userDir(const std::string& key, const std::string& home)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string file = (configHome && *configHome) ? std::string(configHome) : home + "/.config";
    std::ifstream in(file + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        std::string::size_type start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string raw = line.substr(start + key.size() + 1);
        std::string value;
        bool quoted = false;
        for (std::string::size_type i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
                break;
            } else {
                value += c;
            }
        }
        found = value;  // the last assignment wins, as in the shell
    }
    if (found.compare(0, 5, "$HOME") == 0 && (found.size() == 5 || found[5] == '/'))
        found = home + found.substr(5);
    else if (found.empty() || found[0] != '/')
        return std::string();
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}

std::string special(const std::string& key, const std::string& fallbackName)
{
    std::string home = Folders::homeFolder();
    if (home.empty()) return std::string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::string dir = userDir(key, home);
    if (!dir.empty()) return dir;
    return (home == "/" ? std::string() : home) + "/" + fallbackName;
}

}  // namespace

std::string SpecialFolders::desktop() { return special("XDG_DESKTOP_DIR", "Desktop"); }

std::string SpecialFolders::documents() { return special("XDG_DOCUMENTS_DIR", "Documents"); }

}  // namespace Platform
}  // namespace Orvane

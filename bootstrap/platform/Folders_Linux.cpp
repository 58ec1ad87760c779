// Linux implementation of Orvane::Platform::Folders.

#include "orvane/platform/Folders.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Orvane {
namespace Platform {

namespace {

std::string environment(const char* name)
{
    // An unset variable and an empty one both come back as an empty string, so callers need just
    // one test before their fallback.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

/// The account's passwd entry field, read with the reentrant call.
std::string passwdField(bool wantHome)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // An account without an entry makes the call return 0 and leave `found` null, so both are
    // checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::string();
    // These pointers lead into `buffer`, so the text must be copied out before this function
    // returns.
    const char* field = wantHome ? found->pw_dir : found->pw_name;
    return field ? std::string(field) : std::string();
}

}  // namespace

const std::string& Folders::separator()
{
    static const std::string sep("/");
    return sep;
}

std::string Folders::homeFolder()
{
    std::string home = environment("HOME");
    return home.empty() ? passwdField(true) : home;
}

std::string Folders::dataRoot()
{
    std::string base = environment("XDG_DATA_HOME");
    // Slashes at the end are dropped next, so "/srv/d//" gives "/srv/d/Orvane/data".
    if (base.empty()) base = homeFolder() + "/.local/share";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Orvane/data";
}

std::string Folders::programFolder()
{
    std::vector<char> buffer(4096);
    // readlink writes no closing NUL; the text is built from the length it returns.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::string();
    std::string exe(buffer.data(), static_cast<std::size_t>(length));
    std::string::size_type slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    // "/opt/x/app" gives "/opt/x", while "/app" gives "/" and not an empty string.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::vector<std::string> Folders::removableDriveFolders()
{
    std::string user = environment("USER");
    if (user.empty()) user = passwdField(false);
    if (user.empty()) return {"/media", "/run/media"};
    return {"/media/" + user, "/run/media/" + user};
}

bool Folders::makeFolder(const std::string& path)
{
    if (path.empty()) return false;
    try {
        Poco::File folder(path);
        if (!folder.exists()) folder.createDirectories();
        // An existing plain file passes the test above without an exception, so the kind is
        // checked here.
        return folder.exists() && folder.isDirectory();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace Platform
}  // namespace Orvane

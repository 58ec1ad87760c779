/*
 * Stamps each line with the local time and flushes it at once, because main() ends in execv(),
 * which would drop text still buffered.
 */
#include "LauncherLog.h"

#include <ctime>

namespace Orvane {
namespace Launcher {

// The "e" closes the descriptor on execv(), so the started program does not inherit it.
LauncherLog::LauncherLog(const std::string& path) : _file(std::fopen(path.c_str(), "ae")) {}

LauncherLog::~LauncherLog()
{
    if (_file) std::fclose(_file);
}

void LauncherLog::write(const std::string& line)
{
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local;
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    std::FILE* out = _file ? _file : stderr;
    std::fprintf(out, "%s launcher: %s\n", stamp, line.c_str());
    std::fflush(out);
}

}  // namespace Launcher
}  // namespace Orvane

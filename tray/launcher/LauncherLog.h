#pragma once
// LauncherLog: the launcher's own log file.

#include <cstdio>
#include <string>

namespace Orvane {
namespace Launcher {

/// Appends dated lines to a file ("launcher.log" in the program folder); to standard error
/// when the file cannot be opened. The launcher runs without a terminal.
class LauncherLog {
public:
    explicit LauncherLog(const std::string& path);
    ~LauncherLog();
    LauncherLog(const LauncherLog&) = delete;
    LauncherLog& operator=(const LauncherLog&) = delete;

    /// Writes one line and flushes it.
    void write(const std::string& line);

private:
    std::FILE* _file;
};

}  // namespace Launcher
}  // namespace Orvane

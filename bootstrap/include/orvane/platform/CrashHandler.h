#pragma once
// CrashHandler: what the process leaves behind when it crashes.

#include <string>

namespace Orvane {
namespace Platform {

/// What a crash record says about the program.
struct CrashReportSettings {
    std::string appName;        ///< the application's name
    std::string appVersion;     ///< its version text
    std::string dialogMessage;  ///< what happened, as the user is told
    std::string dialogDetails;  ///< what the user may do about it
    int flags = 0;              ///< the reporter's option bits, recorded as given
    std::string supportURL;     ///< the maker's support site ("" when none)
    std::string supportServer;  ///< the crash-report server's host ("" when none)
    int supportPort = 0;        ///< and its port
};

/// The crash record being written, as the pre-report handler sees it. Everything here runs
/// inside a signal handler of a crashing process: the members allocate nothing and take no
/// lock, and a pre-report handler must keep to calls of that kind as well.
class CrashReport {
public:
    /// A report whose file list goes to the open descriptor `recordFd` (-1: nowhere). The
    /// crash handler makes it.
    explicit CrashReport(int recordFd) : _fd(recordFd) {}

    /// Lists `path` in the record as an attached file. Ignored when no record is written.
    void addLogFile(const char* path);
    /// Lists every regular file of `folder` whose name begins with `prefix`, as `folder` + "/"
    /// + name, in the order the folder gives. A folder that cannot be read lists nothing.
    void addMatchingFiles(const char* folder, const char* prefix);
    /// Copies the file `from` to `to` (created with mode 0600, or emptied first). False when
    /// either cannot be opened or the copy fails part way.
    static bool copyFile(const char* from, const char* to);

private:
    int _fd;
};

/// The pre-report handler: called first when a crash is being recorded (see CrashReport).
typedef void (*PreReportHandler)(CrashReport& report);

/// The process's handler for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
/// SIGSYS) and for std::terminate. When one comes, the record file is made (when a record
/// path is set), the pre-report handler runs and lists the files it attaches, the record is
/// closed, and the process then ends as it would have without the handler (by the same
/// signal; std::terminate by SIGABRT). Only the first crash of the process is recorded.
///
/// The record is a text: the application's name and version, the signal or the terminate
/// reason, the two dialog texts, the reporter's flags, support address and server, then the
/// attached files one a line. Nothing is sent anywhere.
class CrashHandler {
public:
    /// Installs the handler with a copy of `settings` (long texts are cut at 1023 bytes) and
    /// `handler` (may be null). A later call replaces both.
    static void install(const CrashReportSettings& settings, PreReportHandler handler);
    /// The file the record is written to (replaced when present; mode 0600); "" (the
    /// initial state) writes no record. Paths longer than 4095 bytes are refused (false).
    static bool setRecordPath(const std::string& path);

    /// The file name the platform gives crash records.
    static const char* const RECORD_FILE_NAME;
};

}  // namespace Platform
}  // namespace Orvane

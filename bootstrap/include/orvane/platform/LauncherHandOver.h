#pragma once
// LauncherHandOver: what a running Orvane tells the launcher program that restarts it.

#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// The process the launcher waits for and the command line it starts Orvane with again.
/// It travels in the launcher's environment under VARIABLE as one line of text: the process
/// id, its start time (clock ticks after boot, as /proc gives it, so that a process that
/// later gets the same id is never taken for it) and each argument of the command line
/// (the program name first) as "=" followed by the argument's bytes, percent-encoded except
/// for letters, digits and "-._~/:,+@", all separated by single blanks.
///
/// The launcher program compiles this class's source without the rest of the platform.
class LauncherHandOver {
public:
    /// The environment variable that carries the hand-over.
    static constexpr const char* VARIABLE = "ORVANE_LAUNCHER_HANDOVER";

    long pid = 0;
    unsigned long long startTime = 0;
    std::vector<std::string> commandLine;

    /// The text form described above.
    std::string encode() const;
    /// Reads the text form; false, `out` unchanged, when it is malformed (a missing or
    /// non-numeric id or start time, an argument without its "=", a bad "%" escape).
    static bool decode(const std::string& text, LauncherHandOver& out);

    /// The hand-over of the calling process: its id, start time and command line. False
    /// when /proc cannot tell them.
    static bool ofThisProcess(LauncherHandOver& out);

    /// The start time of process `pid`; false when there is no such process or it has
    /// ended and waits to be reaped.
    static bool startTimeOf(long pid, unsigned long long& startTime);
};

}  // namespace Platform
}  // namespace Orvane

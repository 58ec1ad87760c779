#pragma once
// ProcessLauncher: starting programs that outlive the call, such as a web browser.

#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// Starts programs detached from the caller. A program is started with an argument vector,
/// never through a shell; it inherits the process environment (a browser needs the desktop
/// session's variables), reads and writes /dev/null, gets no other open file of this
/// process and runs in a session of its own. The caller does not wait: the child is reaped
/// by a background thread when it ends.
class ProcessLauncher {
public:
    /// Starts `program` (looked up on PATH unless it holds a "/") with `args` after the
    /// program name. True when the program was started.
    static bool launchDetached(const std::string& program, const std::vector<std::string>& args);

    /// launchDetached with `environment` ("NAME=value" entries) set in the child's
    /// environment on top of (and in place of the same names in) the process environment.
    static bool launchDetached(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment);

    /// Opens `url` with the desktop's default handler: "xdg-open" with the url as its one
    /// argument. True when the handler was started.
    static bool openWithDefaultHandler(const std::string& url);
};

}  // namespace Platform
}  // namespace Orvane

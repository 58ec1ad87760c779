#pragma once
// BrowserLauncher: opening a web address in the user's browser.

#include <string>

namespace Orvane {
namespace Util {

/// Opens `url` in the user's browser without waiting for it. When "localconfig.xml" in the
/// current folder holds "BrowserLaunchCommand", that program is started with the url as
/// its one argument; otherwise the desktop's default handler is. Programs are started with
/// an argument vector, never a shell. Failures to start the named command are logged on
/// "Util::launchDefaultBrowser"; nothing is reported to the caller.
void launchDefaultBrowser(const std::string& url);

}  // namespace Util
}  // namespace Orvane

/*
 * Opens a URL with the command from localconfig.xml, or with the desktop's default handler when
 * there is none. Exceptions are logged and not passed on, so callers cannot tell whether a browser
 * started.
 */
#include "orvane/platform/BrowserLauncher.h"

#include "orvane/message/VariantRow.h"
#include "orvane/platform/ProcessLauncher.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Util {

namespace {

void logFailure()
{
    Poco::Logger::get("Util::launchDefaultBrowser")
        .error(std::string("Orvane::Util::launchDefaultBrowser") +
               " - Caught unknown exception launching browser command");
}

}  // namespace

void launchDefaultBrowser(const std::string& url)
{
    try {
        std::string command;
        Data::VariantRow local;
        // A file that cannot be read leaves the command empty, which selects the default handler.
        if (local.read("localconfig.xml")) {
            if (const Data::VariantField* field = local.find("BrowserLaunchCommand"))
                command = field->getString();
        }
        if (command.empty()) {
            Platform::ProcessLauncher::openWithDefaultHandler(url);
            return;
        }
        if (!Platform::ProcessLauncher::launchDetached(command, {url})) logFailure();
    } catch (...) {
        logFailure();
    }
}

}  // namespace Util
}  // namespace Orvane

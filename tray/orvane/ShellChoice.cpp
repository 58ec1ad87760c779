#include "ShellChoice.h"

#include "DesktopShellModule.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/SharedLibrary.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace Orvane {
namespace Tray {

namespace {

bool named(const char* value) { return value && *value; }

/// The shell of the module at `path`; null when there is no module or it opens no display.
Platform::DesktopShell* openModule(const std::string& path, int& argc, char**& argv,
                                   std::ostream& errors)
{
    if (!Poco::File(path).exists()) return nullptr;
    // Never unloaded: the shell's code is the module's, and a toolkit that has started in a
    // process cannot leave it.
    static Poco::SharedLibrary module;
    try {
        if (!module.isLoaded()) module.load(path);
        const OpenDesktopShellFunction open =
            reinterpret_cast<OpenDesktopShellFunction>(module.getSymbol(kOpenDesktopShellSymbol));
        return open(&argc, &argv);
    } catch (const Poco::Exception& e) {
        errors << "The desktop shell " << path << " cannot be loaded (" << e.displayText()
               << "): running without a desktop" << std::endl;
        return nullptr;
    }
}

}  // namespace

bool desktopNamed(const char* shellChoice, const char* display, const char* waylandDisplay)
{
    if (shellChoice && std::strcmp(shellChoice, "headless") == 0) return false;
    return named(display) || named(waylandDisplay);
}

std::unique_ptr<Platform::DesktopShell> chooseShell(const std::string& programFolder, int& argc,
                                                    char**& argv, std::ostream& errors)
{
    if (desktopNamed(std::getenv("ORVANE_SHELL"), std::getenv("DISPLAY"),
                     std::getenv("WAYLAND_DISPLAY"))) {
        const std::string path = programFolder + "/" + kDesktopShellModule +
                                 Poco::SharedLibrary::suffix();
        std::unique_ptr<Platform::DesktopShell> desktop(openModule(path, argc, argv, errors));
        if (desktop) return desktop;
    }
    return std::unique_ptr<Platform::DesktopShell>(new Platform::HeadlessShell);
}

}  // namespace Tray
}  // namespace Orvane

#include "ShellChoice.h"

#ifdef ORVANE_DESKTOP_SHELL
#include "GtkShell.h"
#endif

#include <cstdlib>
#include <cstring>

namespace Orvane {
namespace Tray {

std::unique_ptr<Platform::DesktopShell> chooseShell(int& argc, char**& argv)
{
    const char* choice = std::getenv("ORVANE_SHELL");
    const bool headless = choice && std::strcmp(choice, "headless") == 0;
#ifdef ORVANE_DESKTOP_SHELL
    if (!headless) {
        std::unique_ptr<Platform::DesktopShell> desktop = GtkShell::open(argc, argv);
        if (desktop) return desktop;
    }
#else
    (void)headless;
    (void)argc;
    (void)argv;
#endif
    return std::unique_ptr<Platform::DesktopShell>(new Platform::HeadlessShell);
}

}  // namespace Tray
}  // namespace Orvane

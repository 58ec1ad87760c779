#pragma once
// chooseShell: the desktop the tray program shows itself on.

#include "orvane/platform/DesktopShell.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace Orvane {
namespace Tray {

/// Whether the tray program looks for a desktop: `shellChoice` (the environment variable
/// ORVANE_SHELL) is not "headless", and `display` (DISPLAY) or `waylandDisplay`
/// (WAYLAND_DISPLAY) names a display. Null stands for an unset variable, and an empty name
/// for none.
bool desktopNamed(const char* shellChoice, const char* display, const char* waylandDisplay);

/// The desktop shell of the desktop shell module in `programFolder` when the environment
/// names a desktop (`desktopNamed`) and the module opens its display; else the headless
/// shell. Without a desktop the module is not loaded, so that none of the toolkit's libraries
/// is mapped; a module that is there but cannot be loaded is reported on `errors`. Call
/// before any other thread exists (the desktop's toolkit starts there).
std::unique_ptr<Platform::DesktopShell> chooseShell(const std::string& programFolder, int& argc,
                                                    char**& argv, std::ostream& errors);

}  // namespace Tray
}  // namespace Orvane

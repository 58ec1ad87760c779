#pragma once
// chooseShell: the desktop the tray program shows itself on.

#include "orvane/platform/DesktopShell.h"

#include <memory>

namespace Orvane {
namespace Tray {

/// The desktop shell when this build has one, the environment variable ORVANE_SHELL is not
/// "headless" and a display can be opened; else the headless shell. Call before any other
/// thread exists (the desktop's toolkit starts there).
std::unique_ptr<Platform::DesktopShell> chooseShell(int& argc, char**& argv);

}  // namespace Tray
}  // namespace Orvane

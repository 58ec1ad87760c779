// The desktop shell module's export.

#include "DesktopShellModule.h"
#include "GtkShell.h"

#include <type_traits>

// Gives the caller a raw pointer that it must delete, since release() ends the unique_ptr's
// ownership; null means GTK could not start.
extern "C" __attribute__((visibility("default"))) Orvane::Platform::DesktopShell*
orvaneOpenDesktopShell(int* argc, char*** argv)
{
    return Orvane::Tray::GtkShell::open(*argc, *argv).release();
}

static_assert(std::is_same<decltype(&orvaneOpenDesktopShell), OpenDesktopShellFunction>::value,
              "the export is what the program calls");

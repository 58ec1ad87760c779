#pragma once
// The desktop shell module: the desktop shell and the toolkit libraries it needs, built as a
// library of its own in the program folder, so that the tray program maps them only where a
// desktop is there. The program reaches it through one export.

#include "orvane/platform/DesktopShell.h"

namespace Orvane {
namespace Tray {

/// The module's file name in the program folder, without the platform suffix (".so").
const char* const kDesktopShellModule = "desktopshell";
/// The name of the module's export, an `OpenDesktopShellFunction`.
const char* const kOpenDesktopShellSymbol = "orvaneOpenDesktopShell";

}  // namespace Tray
}  // namespace Orvane

extern "C" {
/// Opens the desktop shell on the display the environment names: a new shell that the caller
/// owns, or null when no display can be opened. Call before any other thread exists; the
/// module stays loaded while the shell lives.
typedef Orvane::Platform::DesktopShell* (*OpenDesktopShellFunction)(int* argc, char*** argv);
}

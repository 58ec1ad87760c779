// orvane: the tray program. It runs the whole platform in its process, shows its state in a
// tray icon with a menu, toasts and alerts, until it is asked to stop (the menu's
// "&Shutdown", a shutdown or restart request of the platform, SIGINT, SIGTERM).
//
//   orvane [data-root [http-port [udp-port]]]
//   orvane /nobrowser
//
// Without a desktop (no display named, or ORVANE_SHELL=headless) the icon, its tool-tips, the
// toasts and the alerts go to the log, and the desktop shell module (its toolkit's libraries)
// is not loaded. The environment variable ORVANE_MALLOC_THRESHOLDS=0
// leaves the allocator's thresholds and its per-thread caches at their defaults (for
// measurements).

#include "LaunchOptions.h"
#include "RunnerAccess.h"
#include "ShellChoice.h"
#include "TrayLauncher.h"

#include "orvane/platform/AllocatorSettings.h"
#include "orvane/platform/BrowserLauncher.h"
#include "orvane/platform/DesktopShell.h"
#include "orvane/platform/Folders.h"
#include "orvane/runner/AppRunner.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const char* thresholds = std::getenv("ORVANE_MALLOC_THRESHOLDS");
    const bool defaultAllocator = thresholds && std::strcmp(thresholds, "0") == 0;
    if (!defaultAllocator) Orvane::Platform::AllocatorSettings::startWithThreadCaches(argv);
    Orvane::Platform::DesktopShell::blockProgramSignals();
    const Orvane::Tray::LaunchOptions options =
        Orvane::Tray::LaunchOptions::parse(std::vector<std::string>(argv, argv + argc));
    const std::unique_ptr<Orvane::Platform::DesktopShell> shell = Orvane::Tray::chooseShell(
        Orvane::Platform::Folders::programFolder(), argc, argv, std::cerr);

    Orvane::Misc::AppRunner runner;
    if (defaultAllocator) runner.useAllocatorThresholds(false);
    runner.setErrorCallback([](const std::string& title, const std::string& text) {
        std::string shown = text;
        for (char& c : shown)
            if (c == '\r') c = '\n';
        std::cerr << title << ": " << shown << std::flush;
    });
    Orvane::Tray::AppRunnerAccess access(runner);
    Orvane::Tray::TrayLauncher launcher(*shell, access, options, std::cout,
                                        Orvane::Platform::Folders::programFolder(),
                                        Orvane::Util::launchDefaultBrowser);
    return launcher.run();
}

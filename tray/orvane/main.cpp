// orvane: the tray program without a desktop. It runs the whole platform in its process
// until it is asked to stop (a shutdown or restart request of the platform, SIGINT, SIGTERM).
//
//   orvane [data-root [http-port [udp-port]]]
//   orvane /nobrowser
//
// The environment variable ORVANE_MALLOC_THRESHOLDS=0 leaves the allocator's thresholds at
// their defaults (for measurements).

#include "HeadlessLauncher.h"
#include "LaunchOptions.h"

#include "orvane/runner/AppRunner.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    Orvane::Tray::HeadlessLauncher::blockSignals();
    const Orvane::Tray::LaunchOptions options =
        Orvane::Tray::LaunchOptions::parse(std::vector<std::string>(argv, argv + argc));

    Orvane::Misc::AppRunner runner;
    const char* thresholds = std::getenv("ORVANE_MALLOC_THRESHOLDS");
    if (thresholds && std::strcmp(thresholds, "0") == 0) runner.useAllocatorThresholds(false);
    runner.setErrorCallback([](const std::string& title, const std::string& text) {
        std::string shown = text;
        for (char& c : shown)
            if (c == '\r') c = '\n';
        std::cerr << title << ": " << shown << std::flush;
    });
    return Orvane::Tray::HeadlessLauncher(runner, options, std::cout).run();
}

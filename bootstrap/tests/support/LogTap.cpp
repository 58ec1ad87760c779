/*
 * Taps a fixed list of loggers during static initialisation and lets a LogTap record only a name
 * on that list.
 */
#include "support/LogTap.h"

#include <stdexcept>

namespace Orvane {
namespace Test {

namespace {

// Constant data, so it is ready when the constructor of `install` reads it; "" is the root logger.
const char* const TAPPED[] = {"Dispatcher",  "DeferredDispatcher", "SyncProxyService",
                              "Stats",       "Notifier",           "TimerService",
                              "UserManager", "Processor",          ""};

const std::string& checked(const std::string& logger)
{
    for (const char* name : TAPPED)
        if (logger == name) return logger;
    throw std::invalid_argument("logger not tapped: " + logger);
}

// Installed before main(), while no thread logs yet.
struct Install {
    Install()
    {
        for (const char* name : TAPPED) CapturedLog::tap(name);
    }
} install;

}  // namespace

// An unlisted name throws before the base is constructed.
LogTap::LogTap(const std::string& logger) : CapturedLog(checked(logger)) {}

}  // namespace Test
}  // namespace Orvane

// The loggers the machine suites capture are tapped before main(): their services' threads log
// to them while a test installs its capture, and a tap put in place then would race them.

#include "support/CapturedLog.h"

namespace {

const bool machineLoggersTapped = [] {
    for (const char* name :
         {"CoreMachineInfoService", "CoreOrvaneMailService", "DirMonitorService"})
        Orvane::Test::CapturedLog::tap(name);
    return true;
}();

}  // namespace

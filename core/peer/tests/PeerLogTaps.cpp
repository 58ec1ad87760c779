// The loggers the peer suites capture are tapped before main(): their services' threads log
// to them while a test installs its capture, and a tap put in place then would race them.

#include "support/CapturedLog.h"

namespace {

const bool peerLoggersTapped = [] {
    for (const char* name :
         {"AuthManager", "CoreLookupService", "Encryption", "Lookup", "Network", "Processor"})
        Orvane::Test::CapturedLog::tap(name);
    return true;
}();

}  // namespace

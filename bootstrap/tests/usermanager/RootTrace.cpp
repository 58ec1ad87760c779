// The root logger of this suite passes trace lines, so that the tests can read the service's
// traces on it ("Failed USM Authentication: "); what the console shows stays as it was.

#include "support/CapturedLog.h"

#include <Poco/Logger.h>

namespace {

// Before main(), while no thread logs: the root logger is tapped first, so that its former
// channel keeps receiving only what it received before.
struct RootAtTrace {
    RootAtTrace()
    {
        Orvane::Test::CapturedLog::tap("");
        Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
    }
} rootAtTrace;

}  // namespace

#pragma once
// LogTap: records what a logger of the dispatch area or of the local command service writes,
// without touching the logger while threads use it.

#include "support/CapturedLog.h"

#include <string>

namespace Orvane {
namespace Test {

/// Records the lines written on one logger while the object lives. The loggers of the
/// dispatch area ("Dispatcher", "DeferredDispatcher", "SyncProxyService", "Stats",
/// "Notifier", "TimerService", the root logger) and of the local command service
/// ("UserManager", "Processor") are tapped once, before main(), while no thread logs yet (see
/// CapturedLog), so that the service threads never meet a logger being changed.
class LogTap : public CapturedLog {
public:
    /// Starts recording `logger`, which must be one of the tapped loggers.
    explicit LogTap(const std::string& logger);
};

}  // namespace Test
}  // namespace Orvane

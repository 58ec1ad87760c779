#pragma once
// LogTap: records what a logger writes, without touching the logger while threads use it.

#include <Poco/Message.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// Records the lines written on one logger while the object lives. Swapping a POCO
/// logger's channel or level races with threads that log at the same moment, so the taps
/// are installed once, before main(), on the loggers of the dispatch area ("Dispatcher",
/// "DeferredDispatcher", "SyncProxyService", "Stats", the root logger), and stay. Outside a
/// LogTap those loggers print what they would print without the tap (information and more
/// urgent), except the dispatchers' "No Message Handler Found" errors, which the tests
/// cause on purpose.
class LogTap {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    /// Starts recording `logger`, which must be one of the tapped loggers.
    explicit LogTap(const std::string& logger);
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

    /// The lines written so far, oldest first.
    std::vector<Line> lines() const;

private:
    std::string _logger;
    int _id;
};

}  // namespace Test
}  // namespace Orvane

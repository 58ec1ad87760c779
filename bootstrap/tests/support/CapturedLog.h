#pragma once
// Captures what one POCO logger writes while the object lives, without swapping the
// logger's channel or level while other threads may log.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// Records the lines one logger writes while the object lives.
///
/// Swapping a POCO logger's channel or level races with threads that log at that moment,
/// so a logger is tapped once and for good (see tap()): it keeps a channel that hands each
/// line to the captures of that logger, and passes the lines no capture takes on to the
/// former channel when the former level lets them through, so that outside a capture the
/// logger writes what it wrote before. A tapped logger logs at trace level, except the root
/// logger (""), which keeps its level: every logger made later inherits it.
class CapturedLog {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };
    /// Called with each line as it is recorded, on the thread that logs it.
    typedef std::function<void(const Poco::Message&)> Hook;

    /// Starts recording `loggerName`, tapping it first if it is not yet; `hook`, when set,
    /// sees each line as it is recorded.
    explicit CapturedLog(const std::string& loggerName, Hook hook = Hook())
        : _tap(tap(loggerName)), _id(_tap.listen(loggerName, std::move(hook)))
    {
    }
    ~CapturedLog() { _tap.stop(_id); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    /// The lines written so far, oldest first.
    std::vector<Line> lines() const { return _tap.lines(_id); }

    /// The channel a tapped logger keeps.
    class Tap : public Poco::Channel {
    public:
        Tap(Poco::AutoPtr<Poco::Channel> former, int formerLevel)
            : _former(std::move(former)), _formerLevel(formerLevel)
        {
        }

        void log(const Poco::Message& msg) override
        {
            std::vector<std::shared_ptr<Hook>> hooks;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                bool heard = false;
                for (auto& capture : _captures) {
                    if (capture.second.logger != msg.getSource()) continue;
                    capture.second.lines.push_back({msg.getPriority(), msg.getText()});
                    if (capture.second.hook) hooks.push_back(capture.second.hook);
                    heard = true;
                }
                if (!heard) {
                    if (_former && msg.getPriority() <= _formerLevel) _former->log(msg);
                    return;
                }
            }
            for (const auto& hook : hooks) (*hook)(msg);
        }

        /// Starts a capture of the lines of `logger`; its id.
        int listen(const std::string& logger, Hook hook)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            Capture& capture = _captures[++_next];
            capture.logger = logger;
            if (hook) capture.hook = std::make_shared<Hook>(std::move(hook));
            return _next;
        }
        /// Ends the capture.
        void stop(int id)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _captures.erase(id);
        }
        /// The lines of the capture so far.
        std::vector<Line> lines(int id) const
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto it = _captures.find(id);
            return it == _captures.end() ? std::vector<Line>() : it->second.lines;
        }

    private:
        struct Capture {
            std::string logger;
            std::vector<Line> lines;
            std::shared_ptr<Hook> hook;
        };
        Poco::AutoPtr<Poco::Channel> _former;
        const int _formerLevel;
        mutable std::mutex _mutex;
        std::map<int, Capture> _captures;
        int _next = 0;
    };

    /// Taps the logger if it is not yet: the one change ever made to it. A logger that other
    /// threads may already use when a test first captures it is to be tapped before those
    /// threads start (e.g. before main()).
    static Tap& tap(const std::string& loggerName)
    {
        static std::mutex mutex;
        // Never destroyed: threads may still log while the process ends.
        static auto* taps = new std::map<std::string, Tap*>;
        std::lock_guard<std::mutex> lock(mutex);
        Tap*& tap = (*taps)[loggerName];
        if (!tap) {
            Poco::Logger& logger = Poco::Logger::get(loggerName);
            tap = new Tap(Poco::AutoPtr<Poco::Channel>(logger.getChannel()), logger.getLevel());
            tap->duplicate();
            logger.setChannel(tap);
            if (!loggerName.empty()) logger.setLevel(Poco::Message::PRIO_TRACE);
        }
        return *tap;
    }

private:
    Tap& _tap;
    int _id;
};

}  // namespace Test
}  // namespace Orvane

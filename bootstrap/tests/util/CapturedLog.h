#pragma once
// Captures what one POCO logger writes while the object lives.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// Attaches itself to the named logger at trace level and restores the logger's channel
/// and level when it goes.
class CapturedLog {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    explicit CapturedLog(const std::string& loggerName)
        : _logger(Poco::Logger::get(loggerName)),
          _oldChannel(_logger.getChannel()),
          _oldLevel(_logger.getLevel()),
          _channel(new Channel) {
        _logger.setChannel(_channel);
        _logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~CapturedLog() {
        _logger.setChannel(_oldChannel);
        _logger.setLevel(_oldLevel);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    /// The lines written so far, oldest first.
    std::vector<Line> lines() const { return _channel->lines(); }

private:
    class Channel : public Poco::Channel {
    public:
        void log(const Poco::Message& msg) override {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back({msg.getPriority(), msg.getText()});
        }
        std::vector<Line> lines() const {
            std::lock_guard<std::mutex> lock(_mutex);
            return _lines;
        }

    private:
        mutable std::mutex _mutex;
        std::vector<Line> _lines;
    };

    Poco::Logger& _logger;
    Poco::AutoPtr<Poco::Channel> _oldChannel;
    int _oldLevel;
    Poco::AutoPtr<Channel> _channel;
};

}  // namespace Test
}  // namespace Orvane

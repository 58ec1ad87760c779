/*
 * Puts one shared channel on a fixed set of POCO loggers before main() and copies their lines into
 * per-tap records. A LogTap holds only an id: its constructor registers a listener under that id,
 * lines() copies the listener's record, and the destructor erases it. One mutex guards the
 * listener map, so threads may log while a test starts, reads or ends a tap. Tests therefore never
 * alter a logger themselves.
 */
#include "dispatch/LogTap.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Logger.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace Orvane {
namespace Test {

namespace {

const char* const TAPPED[] = {"Dispatcher", "DeferredDispatcher", "SyncProxyService", "Stats", ""};

/// The one channel of every tapped logger: hands each line to the taps listening to its
/// logger, and prints what an untapped logger would print.
class TapChannel : public Poco::Channel {
public:
    TapChannel() : _console(new Poco::ConsoleChannel) {}

    void log(const Poco::Message& msg) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            bool heard = false;
            for (auto& tap : _taps) {
                if (tap.second.logger != msg.getSource()) continue;
                // The loop goes on after a match, so two taps on the same logger both record the
                // line.
                tap.second.lines.push_back({msg.getPriority(), msg.getText()});
                heard = true;
            }
            // POCO numbers urgent priorities lower, so a greater value means debug or trace.
            if (heard || msg.getPriority() > Poco::Message::PRIO_INFORMATION) return;
            // 29 is the length of the quoted prefix, trailing space included; change both
            // together.
            if (msg.getText().compare(0, 29, "No Message Handler Found For ") == 0) return;
        }
        // Printing happens after the lock is released, so slow console output does not hold up
        // other logging threads.
        _console->log(msg);
    }

    int listen(const std::string& logger)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Ids start at 1 and are not reused, so a stopped tap's id cannot reach a later listener.
        _taps[++_next].logger = logger;
        return _next;
    }
    void stop(int id)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _taps.erase(id);
    }
    std::vector<LogTap::Line> lines(int id)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _taps[id].lines;
    }

private:
    struct Listener {
        std::string logger;
        std::vector<LogTap::Line> lines;
    };
    std::mutex _mutex;
    std::map<int, Listener> _taps;
    int _next = 0;
    Poco::AutoPtr<Poco::ConsoleChannel> _console;
};

TapChannel& channel()
{
    // Never destroyed: threads may still log while the process ends.
    static TapChannel* tap = [] {
        TapChannel* made = new TapChannel;
        // An extra reference that is not given back, so loggers releasing theirs at exit cannot
        // delete the channel.
        made->duplicate();
        return made;
    }();
    return *tap;
}

// Installed before main(), while no thread logs yet.
struct Install {
    Install()
    {
        for (const char* name : TAPPED) {
            Poco::Logger& logger = Poco::Logger::get(name);
            logger.setChannel(&channel());
            // The root logger, named by the empty string, keeps its own level; raising it would
            // make loggers created later inherit trace output.
            if (*name) logger.setLevel(Poco::Message::PRIO_TRACE);
        }
    }
} install;

}  // namespace

LogTap::LogTap(const std::string& logger) : _logger(logger)
{
    bool known = false;
    for (const char* name : TAPPED) known = known || logger == name;
    // Thrown before listen(), because the destructor does not run for a half-built object and the
    // listener would stay in the map.
    if (!known) throw std::invalid_argument("logger not tapped: " + logger);
    _id = channel().listen(logger);
}

LogTap::~LogTap() { channel().stop(_id); }

std::vector<LogTap::Line> LogTap::lines() const { return channel().lines(_id); }

}  // namespace Test
}  // namespace Orvane

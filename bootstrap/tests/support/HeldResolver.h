#pragma once
// A host resolver whose answers the test gives: a stand-in for name servers that answer at
// once, slowly or never.
#include "orvane/net/HostResolver.h"

#include <Poco/Net/NetException.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace Orvane {
namespace Test {

/// Answers a name the test has answered (answer()) at once; a look-up of any other name waits
/// until the test answers it, or lets every look-up go (release()). An answer of "" is a name
/// without an address. Counts the look-ups of each name and those running at once.
class HeldResolver : public Util::HostResolver {
public:
    Poco::Net::IPAddress resolve(const std::string& name) override
    {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_calls[name];
        _most = std::max(_most, ++_running);
        _changed.notify_all();
        _changed.wait(lock, [&] { return _released || _answers.count(name) != 0; });
        --_running;
        _changed.notify_all();
        const auto it = _answers.find(name);
        if (it == _answers.end() || it->second.empty())
            throw Poco::Net::HostNotFoundException(name);
        return Poco::Net::IPAddress(it->second);
    }

    void answer(const std::string& name, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _answers[name] = address;
        _changed.notify_all();
    }
    /// Every look-up still waiting, and every later one of a name not answered, finds nothing.
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _changed.notify_all();
    }
    /// Waits (at most 20 s) until `count` look-ups run at once; whether they did.
    bool waitRunning(int count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [&] { return _running == count; });
    }
    int calls(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls[name];
    }
    /// The most look-ups that ran at once.
    int most()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _most;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<std::string, std::string> _answers;
    std::map<std::string, int> _calls;
    int _running = 0;
    int _most = 0;
    bool _released = false;
};

}  // namespace Test
}  // namespace Orvane

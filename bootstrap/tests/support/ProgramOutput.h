#pragma once
// ProgramOutput: what a started program writes to a pipe, kept whole by a thread of its own,
// and whether a line holding a given mark ("Orvane is running") has come yet.

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Orvane {
namespace Test {

class ProgramOutput {
public:
    ProgramOutput() = default;
    ~ProgramOutput() { join(); }
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    /// Reads `pipe` line by line until it ends (every writer has closed it); a line that
    /// holds `mark` counts as the mark seen. The text read before stays.
    void start(Poco::Pipe pipe, const std::string& mark)
    {
        join();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _seen = false;
            _ended = false;
        }
        _reader = std::thread([this, pipe, mark]() {
            Poco::PipeInputStream stream(pipe);
            for (std::string line; std::getline(stream, line);) {
                std::lock_guard<std::mutex> lock(_mutex);
                _text += line + "\n";
                if (line.find(mark) != std::string::npos) _seen = true;
                _changed.notify_all();
            }
            std::lock_guard<std::mutex> lock(_mutex);
            _ended = true;
            _changed.notify_all();
        });
    }
    /// Waits until the mark has come (true), or the pipe ended or `seconds` passed (false).
    bool waitForMark(int seconds)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(seconds),
                          [this]() { return _seen || _ended; });
        return _seen;
    }
    /// Everything read so far.
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }
    /// Waits until the pipe has ended.
    void join()
    {
        if (_reader.joinable()) _reader.join();
    }

private:
    std::thread _reader;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _text;
    bool _seen = false;
    bool _ended = false;
};

}  // namespace Test
}  // namespace Orvane

#pragma once
// The peer of the folder-watch benchmarks: Debian's `inotifywait -r -m` on a tree, started
// and armed while the object lives.
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <chrono>
#include <istream>
#include <string>

namespace Orvane {
namespace Bench {

class InotifyWait {
public:
    /// Watches `root` for `events` ("create,delete,move"); returns once the watches are armed.
    InotifyWait(const std::string& root, const std::string& events)
        : m_start(std::chrono::steady_clock::now()),
          m_handle(Poco::Process::launch("inotifywait",
                                         {"-r", "-m", "-e", events, "--format", "%w%f", root},
                                         nullptr, &m_out, &m_err))
    {
        Poco::PipeInputStream err(m_err);
        std::string line;
        // Standard error: "Setting up watches." and, once armed, "Watches established."
        while (std::getline(err, line) && line.find("Watches established") == std::string::npos) {
        }
        armMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
                .count();
    }
    ~InotifyWait()
    {
        Poco::Process::kill(m_handle);
        m_handle.wait();
    }
    InotifyWait(const InotifyWait&) = delete;
    InotifyWait& operator=(const InotifyWait&) = delete;

    /// Waits for the next event line: the path of what changed.
    std::string nextLine()
    {
        std::string line;
        std::getline(m_stdout, line);
        return line;
    }

    /// How long arming the watches took.
    double armMs = 0;

private:
    std::chrono::steady_clock::time_point m_start;
    Poco::Pipe m_out, m_err;
    Poco::ProcessHandle m_handle;
    Poco::PipeInputStream m_stdout{m_out};
};

}  // namespace Bench
}  // namespace Orvane

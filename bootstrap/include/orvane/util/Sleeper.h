#pragma once

#include <functional>

namespace Orvane {
namespace Util {

/// The pause every waiting part of the system takes (retries, back-offs); tests replace
/// it so that no test waits for a real interval.
class Sleeper {
public:
    /// Pauses the calling thread for `milliseconds`, or calls the source a test installed.
    static void sleep(long milliseconds);

    /// Makes sleep() call `source` with the interval instead of pausing, on every thread;
    /// nullptr restores real pauses.
    static void setSource(std::function<void(long)> source);
};

}  // namespace Util
}  // namespace Orvane

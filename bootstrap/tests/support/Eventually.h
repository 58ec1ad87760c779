#pragma once
// eventually: waits for what other threads or processes are to make true.
#include <chrono>
#include <thread>

namespace Orvane {
namespace Test {

/// Looks at `done` every `step` until it holds, `wait` at most; whether it did.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds wait = std::chrono::seconds(20),
                std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace Test
}  // namespace Orvane

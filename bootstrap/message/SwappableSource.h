#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace Orvane {
namespace Util {

/// A process-wide function that tests may swap for their own (the wall clock, pauses).
/// Readers take a shared copy under a short lock and call it outside the lock, so a
/// swap never waits for a call in progress and never frees a function being called.
template <class Signature>
class SwappableSource {
public:
    using Function = std::function<Signature>;

    /// Installs `function`; an empty one restores the caller's default.
    void set(Function function)
    {
        std::shared_ptr<const Function> next;
        if (function) next = std::make_shared<const Function>(std::move(function));
        std::lock_guard<std::mutex> lock(_mutex);
        _function = std::move(next);
    }

    /// The installed function, or null when the default applies.
    std::shared_ptr<const Function> get() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _function;
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const Function> _function;
};

}  // namespace Util
}  // namespace Orvane

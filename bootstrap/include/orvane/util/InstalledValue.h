#pragma once
// InstalledValue: the process-wide value of a kind that start-up or tests replace.

#include <memory>
#include <mutex>
#include <utility>

namespace Orvane {
namespace Util {

/// One shared value behind a lock: installed by start-up or a test, read by every caller.
/// Safe to use from several threads. A holder that callers may still read while the
/// library's statics go away is made with `new` and never deleted.
template <class T>
class InstalledValue {
public:
    /// The installed value; null when none is.
    std::shared_ptr<const T> get() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _value;
    }

    /// The installed value; when none is, `make()` is installed first.
    template <class Make>
    std::shared_ptr<const T> getOrInstall(Make make)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_value) _value = make();
        return _value;
    }

    /// Replaces the value (null: none installed).
    void install(std::shared_ptr<const T> value)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _value = std::move(value);
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const T> _value;
};

}  // namespace Util
}  // namespace Orvane

#pragma once
// InstanceHolder: the holder behind a process accessor.

#include <memory>
#include <mutex>

namespace Orvane {
namespace Util {

/// One process-wide instance of T, made with its default constructor on the first get()
/// (exactly once when several threads ask at the same moment) and deleted with the holder
/// when the library is unloaded. A constructor that throws stores nothing; the next get()
/// tries again. Define holders at namespace scope.
template <class T>
class InstanceHolder {
public:
    /// The instance; never null.
    T* get()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_instance) _instance.reset(new T());
        return _instance.get();
    }

private:
    std::mutex _mutex;
    std::unique_ptr<T> _instance;
};

}  // namespace Util
}  // namespace Orvane

#include "orvane/util/PoManagerAccessor.h"

#include <mutex>

namespace Orvane {

Util::PoManager* PoManager() {
    static std::mutex mutex;
    static Util::PoManager* instance = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // Never destroyed: lookups may still run while other singletons shut down.
    if (!instance) instance = new Util::PoManager();
    return instance;
}

}  // namespace Orvane

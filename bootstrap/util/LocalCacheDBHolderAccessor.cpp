#include "orvane/util/LocalCacheDBHolderAccessor.h"

#include <memory>
#include <mutex>

namespace Orvane {

namespace {

// Built during static initialisation; destroying it (at unload) deletes the instance.
struct Holder {
    std::mutex mutex;
    std::unique_ptr<System::LocalCacheDBHolder> instance;
};
Holder g_holder;

}  // namespace

System::LocalCacheDBHolder* LocalCacheDBHolder()
{
    std::lock_guard<std::mutex> lock(g_holder.mutex);
    if (!g_holder.instance) g_holder.instance.reset(new System::LocalCacheDBHolder());
    return g_holder.instance.get();
}

}  // namespace Orvane

#include "orvane/dispatch/Accessors.h"

#include "orvane/util/InstanceHolder.h"

#include <atomic>

namespace Orvane {

namespace {

// Holders are destroyed in the reverse order of their definitions.
Util::InstanceHolder<System::SyncProxyService> g_syncProxy;
Util::InstanceHolder<System::StatsService> g_stats;
Util::InstanceHolder<System::DeferredDispatcher> g_deferred;
Util::InstanceHolder<System::MessageDispatcher> g_dispatcher;

// The instances made so far: the fast path of the accessors (no lock once made) and what
// the unload hook stops.
std::atomic<System::MessageDispatcher*> g_madeDispatcher(nullptr);
std::atomic<System::DeferredDispatcher*> g_madeDeferred(nullptr);
std::atomic<System::SyncProxyService*> g_madeSyncProxy(nullptr);
std::atomic<System::StatsService*> g_madeStats(nullptr);

// Destroyed first: both dispatcher threads stop before any instance is deleted, so no
// handler runs on a deleted service or posts to a deleted dispatcher.
struct StopDispatchersAtUnload {
    ~StopDispatchersAtUnload()
    {
        if (System::MessageDispatcher* main = g_madeDispatcher.load()) main->shutdownAll();
        if (System::DeferredDispatcher* deferred = g_madeDeferred.load()) deferred->shutdownAll();
    }
} g_stopDispatchers;

// The instance of `holder`, made on the first call; later calls take no lock.
template <class T>
T* instance(std::atomic<T*>& made, Util::InstanceHolder<T>& holder)
{
    T* known = made.load(std::memory_order_acquire);
    if (known) return known;
    known = holder.get();
    made.store(known, std::memory_order_release);
    return known;
}

}  // namespace

System::MessageDispatcher* Dispatcher() { return instance(g_madeDispatcher, g_dispatcher); }

System::DeferredDispatcher* DeferredDispatcher() { return instance(g_madeDeferred, g_deferred); }

System::SyncProxyService* SyncProxyService() { return instance(g_madeSyncProxy, g_syncProxy); }

System::StatsService* StatsService() { return instance(g_madeStats, g_stats); }

}  // namespace Orvane

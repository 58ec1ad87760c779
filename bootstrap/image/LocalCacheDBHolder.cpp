#include "orvane/image/LocalCacheDBHolder.h"

#include "orvane/image/LCacheExpireCache.h"

namespace Orvane {
namespace System {

LocalCacheDBHolder::LocalCacheDBHolder() : _cache(new LCacheExpireCache()) {}

LocalCacheDBHolder::~LocalCacheDBHolder() = default;

Poco::SharedPtr<Data::OrvaneCacheDB> LocalCacheDBHolder::GetCacheDB(const std::string& folder)
{
    // Each cache operation is locked on its own; two threads asking at once may both make a
    // database, the later replacing the earlier in the cache.
    if (_cache->has(folder)) {
        Poco::SharedPtr<Data::OrvaneCacheDB> cached = _cache->get(folder);
        if (!cached.isNull()) return cached;
    }
    Poco::SharedPtr<Data::OrvaneCacheDB> created(new Data::OrvaneCacheDB(folder));
    _cache->add(folder, created);
    Poco::SharedPtr<Data::OrvaneCacheDB> taken = _cache->get(folder);
    return taken.isNull() ? created : taken;
}

}  // namespace System
}  // namespace Orvane

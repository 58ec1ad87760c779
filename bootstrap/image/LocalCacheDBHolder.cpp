#include "orvane/image/LocalCacheDBHolder.h"

#include "orvane/image/LCacheExpireCache.h"

namespace Orvane {
namespace System {

LocalCacheDBHolder::LocalCacheDBHolder() : _cache(new LCacheExpireCache()) {}

LocalCacheDBHolder::~LocalCacheDBHolder() = default;

Poco::SharedPtr<Data::OrvaneCacheDB> LocalCacheDBHolder::GetCacheDB(const std::string& folder)
{
    Poco::SharedPtr<Data::OrvaneCacheDB> cached = _cache->get(folder);
    if (!cached.isNull()) return cached;
    // One opening at a time: threads asking at once for a folder not yet open share one
    // database object, instead of each making the file's tables beside the other.
    std::lock_guard<std::mutex> lock(_opening);
    cached = _cache->get(folder);
    if (!cached.isNull()) return cached;
    Poco::SharedPtr<Data::OrvaneCacheDB> created(new Data::OrvaneCacheDB(folder));
    _cache->add(folder, created);
    return created;
}

}  // namespace System
}  // namespace Orvane

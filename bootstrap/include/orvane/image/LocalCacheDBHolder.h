#pragma once
// LocalCacheDBHolder: hands out the image cache database of a folder.

#include "orvane/image/OrvaneCacheDB.h"

#include <Poco/SharedPtr.h>

#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace System {

class LCacheExpireCache;

/// Keeps each folder's image cache database open for 10 minutes after it was first asked
/// for, then drops it; the next request opens it again. Safe from several threads; those
/// asking at once for a folder not open get the same database.
class LocalCacheDBHolder {
public:
    /// An empty cache whose entries live 600000 ms.
    LocalCacheDBHolder();
    /// Drops the cache; each database closes when its last holder lets it go.
    ~LocalCacheDBHolder();
    LocalCacheDBHolder(const LocalCacheDBHolder&) = delete;
    LocalCacheDBHolder& operator=(const LocalCacheDBHolder&) = delete;

    /// The database of `folder` (the key is the text as given): the cached one while it is
    /// valid, else a new one (which opens or creates the file and the folder) put in the
    /// cache. The handle stays usable as long as the caller holds it. A folder that cannot
    /// be created throws POCO's file exception.
    Poco::SharedPtr<Data::OrvaneCacheDB> GetCacheDB(const std::string& folder);

private:
    std::unique_ptr<LCacheExpireCache> _cache;
    std::mutex _opening;  // held while a database is made and put in the cache
};

}  // namespace System
}  // namespace Orvane

#pragma once
// LCacheExpireCache: the image cache databases by folder, each kept ten minutes.

#include "orvane/util/ExpireCache.h"
#include "orvane/image/OrvaneCacheDB.h"

#include <string>

namespace Orvane {
namespace System {

/// Folder path (exactly as given) to its image cache database. An entry lives 10 minutes
/// (600000 ms on the system clock) from its addition; reads do not extend it. Expired
/// entries go when they are next looked up and, all of them, whenever an entry is added.
class LCacheExpireCache : public Util::ExpireCache<std::string, Data::OrvaneCacheDB> {
public:
    /// A cache whose entries live 600000 ms.
    LCacheExpireCache() : Util::ExpireCache<std::string, Data::OrvaneCacheDB>(600000) {}
};

}  // namespace System
}  // namespace Orvane

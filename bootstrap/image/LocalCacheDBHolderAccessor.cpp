#include "orvane/image/LocalCacheDBHolderAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {

/// Destroyed (with its instance) when the library is unloaded.
Util::InstanceHolder<System::LocalCacheDBHolder> g_holder;

}  // namespace

System::LocalCacheDBHolder* LocalCacheDBHolder() { return g_holder.get(); }

}  // namespace Orvane

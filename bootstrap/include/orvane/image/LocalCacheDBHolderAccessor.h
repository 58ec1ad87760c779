#pragma once
// The process-wide image cache holder.

#include "orvane/image/LocalCacheDBHolder.h"

namespace Orvane {

/// The process-wide holder of the image cache databases: created on first use (exactly once
/// when several threads ask at the same moment), kept until the library is unloaded; never
/// null. Plug-ins that keep holders of their own make separate objects.
System::LocalCacheDBHolder* LocalCacheDBHolder();

}  // namespace Orvane

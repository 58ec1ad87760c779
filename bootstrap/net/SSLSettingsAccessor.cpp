#include "orvane/net/SSLSettingsAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {

/// Destroyed (with its instance) when the library is unloaded.
Util::InstanceHolder<Misc::SSLSettings> g_holder;

}  // namespace

Misc::SSLSettings* SSLSettings() { return g_holder.get(); }

}  // namespace Orvane

#include "orvane/context/CustomizationManagerAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {

/// Destroyed (with its instance) when the library is unloaded.
Util::InstanceHolder<Misc::CustomizationManager> g_holder;

}  // namespace

Misc::CustomizationManager* CustomizationManager() { return g_holder.get(); }

}  // namespace Orvane

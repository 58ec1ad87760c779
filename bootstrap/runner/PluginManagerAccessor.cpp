#include "orvane/runner/PluginManagerAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {

/// Destroyed (with its instance) when the library is unloaded.
Util::InstanceHolder<Plugin::PluginManager> g_holder;

}  // namespace

Plugin::PluginManager* PluginManager() { return g_holder.get(); }

}  // namespace Orvane

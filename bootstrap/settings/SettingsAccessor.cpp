#include "orvane/settings/SettingsAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {

/// Destroyed (with its instance) when the library is unloaded.
Util::InstanceHolder<Misc::Settings> g_holder;

}  // namespace

Misc::Settings* Settings() { return g_holder.get(); }

}  // namespace Orvane

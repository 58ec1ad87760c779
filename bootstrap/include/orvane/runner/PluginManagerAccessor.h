#pragma once
// The process-wide plug-in manager accessor.

#include "orvane/runner/PluginManager.h"

namespace Orvane {

/// The process-wide plug-in manager: created on first use (exactly once when several
/// threads ask at the same moment), kept until the library is unloaded, when its plug-ins
/// are stopped and unloaded; never null.
Plugin::PluginManager* PluginManager();

}  // namespace Orvane

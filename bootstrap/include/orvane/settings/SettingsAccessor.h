#pragma once
// The process-wide settings accessor.

#include "orvane/settings/Settings.h"

namespace Orvane {

/// The process-wide settings: created on first use (exactly once when several threads ask
/// at the same moment), kept until the library is unloaded; never null. A constructor that
/// throws stores nothing, and the next call tries again.
Misc::Settings* Settings();

}  // namespace Orvane

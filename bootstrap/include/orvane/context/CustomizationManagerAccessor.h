#pragma once
// The process-wide customisation accessor.

#include "orvane/context/CustomizationManager.h"

namespace Orvane {

/// The process-wide customisation values: created (and loaded) on first use, exactly once
/// when several threads ask at the same moment, kept until the library is unloaded; never
/// null. A constructor that throws stores nothing, and the next call tries again.
Misc::CustomizationManager* CustomizationManager();

}  // namespace Orvane

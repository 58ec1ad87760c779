#pragma once

#include "orvane/profile/RootListManager.h"

namespace Orvane {

/// The process-wide root list: created on first use (exactly once when several threads ask
/// at the same moment), kept until the library is unloaded; never null.
System::RootListManager* RootListManager();

}  // namespace Orvane

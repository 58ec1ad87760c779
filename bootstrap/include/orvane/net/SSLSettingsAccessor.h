#pragma once

#include "orvane/net/SSLSettings.h"

namespace Orvane {

/// The process-wide SSL set-up: created on first use from the working folder's files
/// (exactly once when several threads ask at the same moment), deleted when the library is
/// unloaded; never null. A constructor that throws stores nothing; the next call tries again.
Misc::SSLSettings* SSLSettings();

}  // namespace Orvane

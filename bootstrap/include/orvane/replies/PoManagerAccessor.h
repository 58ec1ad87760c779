#pragma once

#include "orvane/replies/PoManager.h"

namespace Orvane {

/// The process-wide translation manager: created on first use (safely when several threads
/// ask at once), kept for the life of the process; never null.
Util::PoManager* PoManager();

}  // namespace Orvane

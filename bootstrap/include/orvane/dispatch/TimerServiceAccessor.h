#pragma once
// The process-wide timer service.

#include "orvane/dispatch/TimerService.h"

namespace Orvane {

/// The timer service: made on first use (not started: the application runner starts it),
/// kept until the library is unloaded; never null.
System::TimerService* TimerService();

}  // namespace Orvane

#pragma once
// The process-wide event notifier.

#include "orvane/dispatch/EventNotifierService.h"

namespace Orvane {

/// The event notifier: made on first use (not started: the application runner starts it),
/// kept until the library is unloaded; never null.
System::EventNotifierService* EventNotifierService();

}  // namespace Orvane

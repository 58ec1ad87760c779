#pragma once
// The process-wide tray notification and alert queues.

#include "orvane/dispatch/AlertQueue.h"
#include "orvane/dispatch/NotificationQueue.h"

namespace Orvane {

/// The tray program's notification queue: made on first use, kept until the library is
/// unloaded; never null.
System::NotificationQueue* AppNotificationQueue();

/// The tray program's alert queue: made on first use, kept until the library is unloaded;
/// never null.
System::AlertQueue* AppAlertQueue();

}  // namespace Orvane

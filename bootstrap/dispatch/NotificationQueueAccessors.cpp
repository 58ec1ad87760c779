/*
 * Keeps the notification queue and the alert queue in separate holders, so that each is reached
 * through its own accessor.
 */
#include "orvane/dispatch/NotificationQueueAccessors.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {
Util::InstanceHolder<System::NotificationQueue> g_notificationQueue;
Util::InstanceHolder<System::AlertQueue> g_alertQueue;
}  // namespace

System::NotificationQueue* AppNotificationQueue() { return g_notificationQueue.get(); }

System::AlertQueue* AppAlertQueue() { return g_alertQueue.get(); }

}  // namespace Orvane

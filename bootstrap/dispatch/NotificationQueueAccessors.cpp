#include "orvane/dispatch/NotificationQueueAccessors.h"

#include "dispatch/InstanceHolder.h"

namespace Orvane {

namespace {
System::InstanceHolder<System::NotificationQueue> g_notificationQueue;
System::InstanceHolder<System::AlertQueue> g_alertQueue;
}  // namespace

System::NotificationQueue* AppNotificationQueue()
{
    return g_notificationQueue.get();
}

System::AlertQueue* AppAlertQueue()
{
    return g_alertQueue.get();
}

}  // namespace Orvane

/*
 * Puts the profile's setting in front of the shared item list: in embedded mode an item is queued
 * only if the current profile shows notifications, otherwise it is queued regardless.
 */
#include "orvane/dispatch/NotificationQueue.h"

#include "dispatch/NotificationItems.h"
#include "orvane/context/ProfileAccess.h"

namespace Orvane {
namespace System {

NotificationQueue::NotificationQueue() : _items(new NotificationItems), _embedded(true) {}

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::embeddedMode(bool embedded) { _embedded = embedded; }

void NotificationQueue::insertItem(const std::string& title, const std::string& message,
                                   const std::string& link, bool replace)
{
    // The setting is read anew for each item and before the list is touched, so a refused item
    // does not remove an older one of the same title.
    _items->insert(title, message, link, replace, [this] {
        return !_embedded || Util::ProfileAccess::current()->showNotifications();
    });
}

bool NotificationQueue::getNextItem(std::string& title, std::string& message, std::string& link)
{
    return _items->takeNext(title, message, link);
}

}  // namespace System
}  // namespace Orvane

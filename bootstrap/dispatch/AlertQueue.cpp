/*
 * Hands alerts to the NotificationItems object it owns and takes them back one at a time. The
 * profile's setting is passed as a callable, so it is read only if insert() calls it.
 */
#include "orvane/dispatch/AlertQueue.h"

#include "dispatch/NotificationItems.h"
#include "orvane/context/ProfileAccess.h"

namespace Orvane {
namespace System {

AlertQueue::AlertQueue() : _items(new NotificationItems) {}

// Defined here, where NotificationItems is a complete type.
AlertQueue::~AlertQueue() = default;

void AlertQueue::insertItem(const std::string& title, const std::string& message,
                            const std::string& link, bool replace)
{
    _items->insert(title, message, link, replace,
                   [] { return Util::ProfileAccess::current()->showNotifications(); });
}

bool AlertQueue::getNextItem(std::string& title, std::string& message, std::string& link)
{
    return _items->takeNext(title, message, link);
}

}  // namespace System
}  // namespace Orvane

/*
 * Wraps the event that Service::registerWith ties to onMessage; while it is disabled, notify
 * reaches no handler.
 */
#include "orvane/dispatch/MessageEventInfo.h"

namespace Orvane {
namespace System {

MessageEventInfo::MessageEventInfo() {}

void MessageEventInfo::notify(const void* sender, Data::MessagePtr& message)
{
    _event.notify(sender, message);
}

void MessageEventInfo::disable() { _event.disable(); }

bool MessageEventInfo::isEnabled() const { return _event.isEnabled(); }

}  // namespace System
}  // namespace Orvane

/*
 * Gives callers the notifier service kept in a file-local holder, as a plain pointer.
 */
#include "orvane/dispatch/EventNotifierServiceAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {
Util::InstanceHolder<System::EventNotifierService> g_eventNotifier;
}  // namespace

System::EventNotifierService* EventNotifierService() { return g_eventNotifier.get(); }

}  // namespace Orvane

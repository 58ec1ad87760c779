#include "orvane/dispatch/EventNotifierServiceAccessor.h"

#include "dispatch/InstanceHolder.h"

namespace Orvane {

namespace {
System::InstanceHolder<System::EventNotifierService> g_eventNotifier;
}  // namespace

System::EventNotifierService* EventNotifierService()
{
    return g_eventNotifier.get();
}

}  // namespace Orvane

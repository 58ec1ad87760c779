#include "orvane/dispatch/TimerServiceAccessor.h"

#include "dispatch/InstanceHolder.h"

namespace Orvane {

namespace {
System::InstanceHolder<System::TimerService> g_timerService;
}  // namespace

System::TimerService* TimerService()
{
    return g_timerService.get();
}

}  // namespace Orvane

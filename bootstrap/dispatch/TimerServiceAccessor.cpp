/*
 * Holds the process's timer service and hands out a pointer to it.
 */
#include "orvane/dispatch/TimerServiceAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {
Util::InstanceHolder<System::TimerService> g_timerService;
}  // namespace

System::TimerService* TimerService() { return g_timerService.get(); }

}  // namespace Orvane

/*
 * Supplies the provider's defaults and derives three separate totals from whole seconds: 90000
 * gives 1 day, 25 hours and 1500 minutes.
 */
#include "CoreMachineInfoImpl.h"

namespace Orvane {
namespace Core {

CoreMachineInfoImpl::~CoreMachineInfoImpl() = default;

Poco::UInt64 CoreMachineInfoImpl::getProcessMemory() { return 0; }

void CoreMachineInfoImpl::setUpTime(Poco::UInt64 seconds)
{
    _upTimeDays = seconds / 86400;
    _upTimeHours = seconds / 3600;
    _upTimeMinutes = seconds / 60;
}

}  // namespace Core
}  // namespace Orvane

/*
 * Fills a MachineData from a provider, the Linux one unless another is handed in, and leaves it
 * untouched when there is no provider or init fails.
 */
#include "CoreMachineInfo.h"

#include "CoreLinuxMachineInfoImpl.h"

namespace Orvane {
namespace Core {

CoreMachineInfo::CoreMachineInfo()
{
    try {
        _impl.reset(new CoreLinuxMachineInfoImpl);
    } catch (...) {
        // A failed construction leaves no provider, which getMachineInfo checks for.
        _impl.reset();
    }
}

CoreMachineInfo::CoreMachineInfo(std::unique_ptr<CoreMachineInfoImpl> impl) : _impl(std::move(impl))
{
}

void CoreMachineInfo::getMachineInfo(MachineData& data)
{
    if (!_impl || !_impl->init()) return;
    data.osName = _impl->getOSName();
    data.osVersion = _impl->getOSVersion();
    // An unknown load of -1 becomes 4294967295 here.
    data.cpuLoad = static_cast<Poco::UInt32>(_impl->getCPULoad());
    data.totalSwap = _impl->getTotalSwap();
    data.freeSwap = _impl->getFreeSwap();
    data.totalMemory = _impl->getTotalMemory();
    data.freeMemory = _impl->getFreeMemory();
    data.processMemory = _impl->getProcessMemory();
    // Must run before the three getters, which report the up-time it sets.
    _impl->updateUpTime();
    data.upTimeDays = _impl->upTimeDays();
    data.upTimeHours = _impl->upTimeHours();
    data.upTimeMinutes = _impl->upTimeMinutes();
}

}  // namespace Core
}  // namespace Orvane

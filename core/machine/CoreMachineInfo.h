#pragma once
// CoreMachineInfo: the holder of the machine-figures provider.

#include "CoreMachineInfoImpl.h"
#include "MachineData.h"

#include <memory>

namespace Orvane {
namespace Core {

/// Owns one provider. Without one (its creation threw) getMachineInfo() fills nothing.
class CoreMachineInfo {
public:
    /// Creates the provider of this platform.
    CoreMachineInfo();
    /// Takes `impl` (may be null).
    explicit CoreMachineInfo(std::unique_ptr<CoreMachineInfoImpl> impl);
    CoreMachineInfo(const CoreMachineInfo&) = delete;
    CoreMachineInfo& operator=(const CoreMachineInfo&) = delete;

    /// Asks the provider in order: readiness (false: stop), OS name and version, CPU load,
    /// total and free swap, total and free memory, process memory, then the up-time.
    void getMachineInfo(MachineData& data);

private:
    std::unique_ptr<CoreMachineInfoImpl> _impl;
};

}  // namespace Core
}  // namespace Orvane

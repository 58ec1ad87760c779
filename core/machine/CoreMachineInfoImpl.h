#pragma once
// CoreMachineInfoImpl: what a provider of machine figures answers.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {

/// A provider of the figures "machineinfo" prints. updateUpTime() refreshes the three up-time
/// totals, which the holder reads right after calling it. Used by one thread at a time.
class CoreMachineInfoImpl {
public:
    virtual ~CoreMachineInfoImpl();

    /// Readiness: false makes the holder fill nothing.
    virtual bool init() = 0;
    virtual std::string getOSName() = 0;
    virtual std::string getOSVersion() = 0;
    /// Total physical memory, KiB.
    virtual Poco::UInt64 getTotalMemory() = 0;
    /// Available physical memory, KiB.
    virtual Poco::UInt64 getFreeMemory() = 0;
    /// Total virtual memory of the process's user address space, KiB.
    virtual Poco::UInt64 getTotalSwap() = 0;
    /// Available virtual memory of that address space, KiB.
    virtual Poco::UInt64 getFreeSwap() = 0;
    /// CPU use of the own process in whole percent of one processor; -1 without a source.
    virtual Poco::Int32 getCPULoad() = 0;
    /// Refreshes the up-time totals; the status is not read.
    virtual int updateUpTime() = 0;
    /// Resident memory of the own process, KiB; 0 here.
    virtual Poco::UInt64 getProcessMemory();

    Poco::UInt64 upTimeHours() const { return _upTimeHours; }
    Poco::UInt64 upTimeDays() const { return _upTimeDays; }
    Poco::UInt64 upTimeMinutes() const { return _upTimeMinutes; }

protected:
    /// Sets the three totals from a count of whole seconds.
    void setUpTime(Poco::UInt64 seconds);

    Poco::UInt64 _upTimeHours = 0;
    Poco::UInt64 _upTimeDays = 0;
    Poco::UInt64 _upTimeMinutes = 0;
};

}  // namespace Core
}  // namespace Orvane

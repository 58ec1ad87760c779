#pragma once
// CoreLinuxMachineInfoImpl: the machine figures from /proc, getrusage and the wall clock.

#include "CoreMachineInfoImpl.h"

#include <functional>
#include <string>

namespace Orvane {
namespace Core {

/// The Linux provider. Physical memory is "MemTotal" and "MemAvailable" of "meminfo"; the
/// "swap" figures are the process's user address space: its size is RLIMIT_AS when set,
/// else the top of the architecture's user address space, and what is free of it that size
/// less "VmSize" of "self/status". These four are a snapshot taken at construction. Process
/// memory is "VmRSS" of "self/status" and the up-time the first field of "uptime", read at
/// each call. The CPU load is the process's user and system time against Util::Clock since
/// the previous computation (the first from construction); a computation less than 0.1 s
/// after the previous one answers the last computed load and keeps the reference. A file
/// that cannot be read, or lacks its line, gives 0.
class CoreLinuxMachineInfoImpl : public CoreMachineInfoImpl {
public:
    /// Where the figures come from; tests replace each.
    struct Sources {
        /// The /proc folder.
        std::string procRoot = "/proc";
        /// The process's user plus system time in 100-ns units; false when unknown.
        std::function<bool(Poco::UInt64&)> cpuTime;
        /// The size of the process's user address space, bytes.
        std::function<Poco::UInt64()> addressSpace;
    };
    /// The figures of the running process and machine.
    static Sources systemSources();

    explicit CoreLinuxMachineInfoImpl(const Sources& sources = systemSources());

    bool init() override;
    std::string getOSName() override;
    std::string getOSVersion() override;
    Poco::UInt64 getTotalMemory() override;
    Poco::UInt64 getFreeMemory() override;
    Poco::UInt64 getTotalSwap() override;
    Poco::UInt64 getFreeSwap() override;
    Poco::Int32 getCPULoad() override;
    int updateUpTime() override;
    Poco::UInt64 getProcessMemory() override;

    /// The load (used × 100 + elapsed / 2) / elapsed, both in the same unit, elapsed not 0.
    static Poco::UInt64 loadPercent(Poco::UInt64 used, Poco::UInt64 elapsed);
    /// The value of the line "key:" of a /proc file in KiB ("kB" values), 0 when absent.
    static Poco::UInt64 procValue(const std::string& text, const std::string& key);

private:
    std::string readProc(const std::string& name) const;

    Sources _sources;
    Poco::UInt64 _totalMemory = 0, _freeMemory = 0, _totalSwap = 0, _freeSwap = 0;
    bool _cpuSource = false;
    Poco::UInt64 _previousUsed = 0;
    Poco::UInt64 _previousSample = 0;
};

}  // namespace Core
}  // namespace Orvane

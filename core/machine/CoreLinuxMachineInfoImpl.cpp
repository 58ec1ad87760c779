/*
 * Turns kernel figures into the memory, address space, up-time and CPU load of the provider,
 * reading them through replaceable sources. The constructor takes the memory snapshot and the
 * first CPU sample; getCPULoad measures against that sample and moves it forward. Samples belong
 * to one instance while the last load is shared by the process, so a provider asked too early can
 * answer a load that another one computed.
 */
#include "CoreLinuxMachineInfoImpl.h"

#include "orvane/message/Clock.h"

#include <Poco/Environment.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/resource.h>

namespace Orvane {
namespace Core {

namespace {

/// The last computed CPU load, shared by every provider of the process.
std::atomic<Poco::Int32> lastCpuLoad{0};

/// The top of the user address space of a process on this architecture, bytes.
#if defined(__x86_64__)
const Poco::UInt64 kUserAddressSpaceTop = 0x7ffffffff000ULL;
#elif defined(__aarch64__)
const Poco::UInt64 kUserAddressSpaceTop = 0x1000000000000ULL;
#else
const Poco::UInt64 kUserAddressSpaceTop = 0xc0000000ULL;
#endif

/// 100-ns units of the wall clock.
Poco::UInt64 clockUnits()
{
    return static_cast<Poco::UInt64>(Util::Clock::now().epochMicroseconds()) * 10;
}

bool processCpuTime(Poco::UInt64& used)
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
    // Seconds and microseconds become 100-ns units: 1 s and 500000 µs give 10000000 + 5000000 =
    // 15000000.
    const auto units = [](const timeval& t) {
        return static_cast<Poco::UInt64>(t.tv_sec) * 10000000ULL +
               static_cast<Poco::UInt64>(t.tv_usec) * 10ULL;
    };
    used = units(usage.ru_utime) + units(usage.ru_stime);
    return true;
}

Poco::UInt64 processAddressSpace()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<Poco::UInt64>(limit.rlim_cur);
    return kUserAddressSpaceTop;
}

}  // namespace

CoreLinuxMachineInfoImpl::Sources CoreLinuxMachineInfoImpl::systemSources()
{
    Sources sources;
    sources.cpuTime = processCpuTime;
    sources.addressSpace = processAddressSpace;
    return sources;
}

CoreLinuxMachineInfoImpl::CoreLinuxMachineInfoImpl(const Sources& sources) : _sources(sources)
{
    const std::string meminfo = readProc("meminfo");
    _totalMemory = procValue(meminfo, "MemTotal");
    _freeMemory = procValue(meminfo, "MemAvailable");
    const Poco::UInt64 space = _sources.addressSpace ? _sources.addressSpace() : 0;
    // procValue gives KiB while the address space is in bytes, hence the factor; both results are
    // turned back into KiB below.
    const Poco::UInt64 used = procValue(readProc("self/status"), "VmSize") * 1024;
    _totalSwap = space / 1024;
    // The comparison keeps the unsigned subtraction from wrapping when more is mapped than the
    // limit allows.
    _freeSwap = (space > used ? space - used : 0) / 1024;
    // Without a first sample _cpuSource stays false, and getCPULoad then answers -1 without
    // calling a source that may be empty.
    if (_sources.cpuTime && _sources.cpuTime(_previousUsed)) {
        _cpuSource = true;
        _previousSample = clockUnits();
    }
}

bool CoreLinuxMachineInfoImpl::init() { return true; }
std::string CoreLinuxMachineInfoImpl::getOSName() { return Poco::Environment::osName(); }
std::string CoreLinuxMachineInfoImpl::getOSVersion() { return Poco::Environment::osVersion(); }
Poco::UInt64 CoreLinuxMachineInfoImpl::getTotalMemory() { return _totalMemory; }
Poco::UInt64 CoreLinuxMachineInfoImpl::getFreeMemory() { return _freeMemory; }
Poco::UInt64 CoreLinuxMachineInfoImpl::getTotalSwap() { return _totalSwap; }
Poco::UInt64 CoreLinuxMachineInfoImpl::getFreeSwap() { return _freeSwap; }

Poco::Int32 CoreLinuxMachineInfoImpl::getCPULoad()
{
    Poco::UInt64 used = 0;
    if (!_cpuSource || !_sources.cpuTime(used)) return -1;
    const Poco::UInt64 now = clockUnits();
    // 1000000 units are 0.1 s. Returning here also keeps a zero interval from reaching the
    // division in loadPercent.
    if (now == _previousSample || now - _previousSample < 1000000) return lastCpuLoad.load();
    // The load is not divided by the number of processors: two threads busy for the whole interval
    // give 200.
    const Poco::UInt64 load = loadPercent(used - _previousUsed, now - _previousSample);
    lastCpuLoad = static_cast<Poco::Int32>(static_cast<Poco::UInt32>(load));
    _previousUsed = used;
    _previousSample = now;
    return lastCpuLoad.load();
}

int CoreLinuxMachineInfoImpl::updateUpTime()
{
    // Cleared first, so each failure below leaves an up-time of 0 and not an old one.
    setUpTime(0);
    const std::string text = readProc("uptime");
    if (text.empty()) return -1;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The negated comparison also rejects NaN, and the upper bound keeps the conversion to an
    // integer in range.
    if (end == text.c_str() || !(seconds >= 0) || seconds > 1e15) return -1;
    setUpTime(static_cast<Poco::UInt64>(seconds));
    return 0;
}

Poco::UInt64 CoreLinuxMachineInfoImpl::getProcessMemory()
{
    return procValue(readProc("self/status"), "VmRSS");
}

Poco::UInt64 CoreLinuxMachineInfoImpl::loadPercent(Poco::UInt64 used, Poco::UInt64 elapsed)
{
    // Adding half the divisor rounds to the nearest percent: 255000 used of 1000000 gives 26000000
    // / 1000000 = 26.
    return (used * 100 + elapsed / 2) / elapsed;
}

Poco::UInt64 CoreLinuxMachineInfoImpl::procValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The colon must follow the key directly, so a longer name that starts with the key does
        // not match.
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() ||
            line[key.size()] != ':')
            continue;
        return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return 0;
}

std::string CoreLinuxMachineInfoImpl::readProc(const std::string& name) const
{
    // /proc files have no size of their own: read what is there, at most 64 KiB.
    std::ifstream in((_sources.procRoot + "/" + name).c_str(), std::ios::binary);
    if (!in) return std::string();
    std::string text(65536, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // Cuts the buffer to the bytes really read; a file shorter than the buffer is the normal case.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace Core
}  // namespace Orvane

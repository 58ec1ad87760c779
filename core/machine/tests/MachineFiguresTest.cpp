// The Linux machine figures: /proc fixtures, the CPU load on a driven clock, and the real
// machine's total memory.

#include "CoreLinuxMachineInfoImpl.h"
#include "CoreMachineInfo.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using Orvane::Core::CoreLinuxMachineInfoImpl;
using Orvane::Core::CoreMachineInfo;
using Orvane::Core::MachineData;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;

namespace {

/// A /proc folder of the given files (an empty text leaves the file out).
struct ProcFixture {
    ProcFixture(const std::string& meminfo, const std::string& status, const std::string& uptime)
    {
        // The self folder is made even when no status text is given, because writeFile() below
        // needs it to exist for self/status.
        Poco::File(root.file("self")).createDirectories();
        if (!meminfo.empty()) writeFile(root.file("meminfo"), meminfo);
        if (!status.empty()) writeFile(root.file("self/status"), status);
        if (!uptime.empty()) writeFile(root.file("uptime"), uptime);
    }
    // The address space limit is in bytes, while the figures are in kB. cpuTime stays unset, which
    // is what makes getCPULoad() answer -1 in the tests using this fixture.
    CoreLinuxMachineInfoImpl::Sources sources(Poco::UInt64 addressSpace) const
    {
        CoreLinuxMachineInfoImpl::Sources s;
        s.procRoot = root.path();
        // Captured by value, since the function object is called after sources() has returned.
        s.addressSpace = [addressSpace] { return addressSpace; };
        return s;
    }
    // Must outlive the provider built on it: process memory and up time are read from this folder
    // again after construction.
    TempDir root;
};

// MemAvailable, not MemFree, is the figure expected as free memory. SwapTotal differs by 4 kB from
// the 2097152 expected below, so a provider that took the swap total from this line would fail.
const char* const kMeminfo = "MemTotal:       16318480 kB\n"
                             "MemFree:          812345 kB\n"
                             "MemAvailable:    9000000 kB\n"
                             "SwapTotal:       2097148 kB\n";
// VmRSS is the process memory. VmSize, 1048576 kB or 1 GiB, is what gets subtracted from the
// address space to give the free swap; the larger VmPeak must not be taken for it.
const char* const kStatus = "Name:\torvane\nVmPeak:\t 1100000 kB\nVmSize:\t 1048576 kB\n"
                            "VmRSS:\t   51200 kB\nThreads:\t12\n";

TEST(MachineFigures, FiguresComeFromTheProcFilesAndTheAddressSpace)
{
    struct Case {
        const char* what;
        std::string meminfo, status, uptime;
        Poco::UInt64 addressSpace;
        MachineData expected;
    };
    // Positional, in kB up to freeSwap. The CPU load is left out because the loop checks it
    // against one fixed value for every case.
    const auto figures = [](Poco::UInt64 total, Poco::UInt64 free, Poco::UInt64 process,
                            Poco::UInt64 swap, Poco::UInt64 freeSwap, Poco::UInt64 days,
                            Poco::UInt64 hours, Poco::UInt64 minutes) {
        MachineData d;
        d.totalMemory = total;
        d.freeMemory = free;
        d.processMemory = process;
        d.totalSwap = swap;
        d.freeSwap = freeSwap;
        d.upTimeDays = days;
        d.upTimeHours = hours;
        d.upTimeMinutes = minutes;
        return d;
    };
    // Each up time figure is the whole time in its own unit, not a remainder: 90061 s is 1 day, 25
    // hours or 1501 minutes. Total swap is the address space in kB, 2147483648 / 1024 = 2097152,
    // and free swap is (2147483648 - 1073741824) / 1024 = 1048576. With more mapped than the
    // limit, free swap stops at 0 instead of wrapping round as an unsigned number. A line counts
    // only with the exact name and its colon, and what can't be read gives 0.
    const std::vector<Case> cases = {
        {"a day, an hour, a minute and a second", kMeminfo, kStatus, "90061.37 170000.12\n",
         2147483648ULL, figures(16318480, 9000000, 51200, 2097152, 1048576, 1, 25, 1501)},
        {"under a minute", kMeminfo, kStatus, "59.99 1.00\n", 2147483648ULL,
         figures(16318480, 9000000, 51200, 2097152, 1048576, 0, 0, 0)},
        {"one hour", kMeminfo, kStatus, "3600.00 1.00\n", 2147483648ULL,
         figures(16318480, 9000000, 51200, 2097152, 1048576, 0, 1, 60)},
        {"the top of the x86-64 user space", kMeminfo, kStatus, "1\n", 0x7ffffffff000ULL,
         figures(16318480, 9000000, 51200, 0x7ffffffff000ULL / 1024,
                 (0x7ffffffff000ULL - 1073741824ULL) / 1024, 0, 0, 0)},
        {"more mapped than the limit", kMeminfo, kStatus, "1\n", 1048576,
         figures(16318480, 9000000, 51200, 1024, 0, 0, 0, 0)},
        {"lines only like the ones read", "MemTotalX: 5 kB\nMemAvailable 7 kB\n", "VmRSSx:\t9 kB\n",
         "x\n", 4096, figures(0, 0, 0, 4, 4, 0, 0, 0)},
        {"no files", "", "", "", 0, figures(0, 0, 0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcFixture proc(c.meminfo, c.status, c.uptime);
        // The holder owns the provider. A new one is built per case because the memory figures are
        // taken at construction, after the fixture has written its files.
        CoreMachineInfo holder(std::unique_ptr<CoreLinuxMachineInfoImpl>(
            new CoreLinuxMachineInfoImpl(proc.sources(c.addressSpace))));
        MachineData d;
        holder.getMachineInfo(d);
        EXPECT_EQ(c.expected.totalMemory, d.totalMemory);
        EXPECT_EQ(c.expected.freeMemory, d.freeMemory);
        EXPECT_EQ(c.expected.processMemory, d.processMemory);
        EXPECT_EQ(c.expected.totalSwap, d.totalSwap);
        EXPECT_EQ(c.expected.freeSwap, d.freeSwap);
        EXPECT_EQ(c.expected.upTimeDays, d.upTimeDays);
        EXPECT_EQ(c.expected.upTimeHours, d.upTimeHours);
        EXPECT_EQ(c.expected.upTimeMinutes, d.upTimeMinutes);
        EXPECT_EQ(4294967295ULL, d.cpuLoad);  // no CPU source: -1 as its 32-bit pattern
    }
}

TEST(MachineFigures, MemoryIsASnapshotOfConstructionProcessMemoryAndUpTimeAreFresh)
{
    ProcFixture proc(kMeminfo, kStatus, "60\n");
    CoreLinuxMachineInfoImpl impl(proc.sources(2147483648ULL));
    // The files change after the constructor has run, so whatever still shows the old numbers was
    // stored by it, and whatever shows the new ones was read on request.
    writeFile(proc.root.file("meminfo"), "MemTotal: 1 kB\nMemAvailable: 1 kB\n");
    writeFile(proc.root.file("self/status"), "VmSize:\t2097152 kB\nVmRSS:\t77 kB\n");
    writeFile(proc.root.file("uptime"), "7200\n");
    EXPECT_EQ(16318480u, impl.getTotalMemory());
    EXPECT_EQ(9000000u, impl.getFreeMemory());
    // Still 2 GiB less the first VmSize. The new VmSize of 2097152 kB fills the whole address
    // space and would give 0 here.
    EXPECT_EQ(1048576u, impl.getFreeSwap());
    EXPECT_EQ(77u, impl.getProcessMemory());
    // The accessor hands out what the last update stored, so the update has to come first: 7200 s
    // / 60 = 120 minutes.
    impl.updateUpTime();
    EXPECT_EQ(120u, impl.upTimeMinutes());
}

TEST(MachineFigures, CpuLoadIsTheShareOfOneProcessorSinceThePreviousComputation)
{
    // Has to exist before the provider, whose constructor takes its starting point from this
    // clock.
    Orvane::Util::ManualClock clock;
    // The source below captures this by reference, so raising it in the loop is what the provider
    // sees as CPU time used.
    Poco::UInt64 used = 5000000;  // 100-ns units
    CoreLinuxMachineInfoImpl::Sources sources;
    sources.procRoot = "/nonexistent";
    sources.cpuTime = [&used](Poco::UInt64& out) {
        out = used;
        return true;
    };
    CoreLinuxMachineInfoImpl impl(sources);  // the first computation measures from here
    struct Step {
        const char* what;
        Poco::Int64 advanceMicroseconds;
        Poco::UInt64 usedMore;  // 100-ns units
        Poco::Int32 load;
    };
    // The steps build on one another and can't be reordered. 15000000 units are 1.5 s, over 1 s
    // 150 percent. After 50 ms the old value is returned and the reference point stays; 60 ms
    // later 0.11 s used over 0.11 s gives 100, where a moved reference would give 0.11 / 0.06,
    // about 183. The last step is 5 ms over 1 s, 0.5 percent, rounded up to 1.
    const std::vector<Step> steps = {
        {"1.5 s used over 1 s", 1000000, 15000000, 150},
        {"under 0.1 s later: the previous value", 50000, 0, 150},
        {"the reference was kept: 0.11 s over 0.11 s", 60000, 1100000, 100},
        {"nothing used", 2000000, 0, 0},
        {"a quarter, rounded", 3000000, 7500000, 25},
        {"half a percent rounds up", 1000000, 50000, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        clock.advance(s.advanceMicroseconds);
        used += s.usedMore;
        EXPECT_EQ(s.load, impl.getCPULoad());
    }

    // A source that is present but reports failure gives the same -1 as no source at all.
    sources.cpuTime = [](Poco::UInt64&) { return false; };
    EXPECT_EQ(-1, CoreLinuxMachineInfoImpl(sources).getCPULoad());
}

TEST(MachineFigures, OnThisMachineTotalMemoryIsMemTotal)
{
    // Files under /proc report a size of 0, so the text is read up to the end of the stream and
    // not by its length.
    std::ifstream in("/proc/meminfo");
    const std::string meminfo((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const Poco::UInt64 memTotal = CoreLinuxMachineInfoImpl::procValue(meminfo, "MemTotal");
    // Stops here on 0, since a name that isn't found also gives 0 and the comparison below could
    // then pass with nothing read.
    ASSERT_GT(memTotal, 0u);
    CoreLinuxMachineInfoImpl impl;
    EXPECT_EQ(memTotal, impl.getTotalMemory());
    EXPECT_GT(impl.getProcessMemory(), 0u);
    // The default sources include a CPU time that works here; -1 would mean there is none.
    EXPECT_GE(impl.getCPULoad(), 0);
}

}  // namespace

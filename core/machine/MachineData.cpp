/*
 * Renders one set of machine figures as a single-line XML reply by joining small elements in a
 * fixed order. Numbers go in as decimal text, while the two operating system texts pass through
 * EncodeString first.
 */
#include "MachineData.h"

#include "orvane/util/EncodeString.h"

namespace Orvane {
namespace Core {

std::string MachineData::toXML() const
{
    // Puts the value in as it stands, so a text must be escaped before it gets here; 2048 for
    // totalmemory gives <totalmemory>2048</totalmemory>.
    const auto element = [](const char* name, const std::string& value) {
        return std::string("<") + name + ">" + value + "</" + name + ">";
    };
    return "<machineinfos><machineinfo>" + element("totalmemory", std::to_string(totalMemory)) +
           element("freememory", std::to_string(freeMemory)) +
           element("processmemory", std::to_string(processMemory)) +
           element("totalswap", std::to_string(totalSwap)) +
           element("freeswap", std::to_string(freeSwap)) +
           element("cpuload", std::to_string(cpuLoad)) +
           element("osname", Util::EncodeString(osName)) +
           element("osversion", Util::EncodeString(osVersion)) +
           element("machineuptimedays", std::to_string(upTimeDays)) +
           element("machineuptimehours", std::to_string(upTimeHours)) +
           element("machineuptimeminutes", std::to_string(upTimeMinutes)) +
           "</machineinfo></machineinfos>";
}

}  // namespace Core
}  // namespace Orvane

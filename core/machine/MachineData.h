#pragma once
// MachineData: the figures of one "getinfo" answer.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {

/// What one request fills and its reply prints; a new record is all 0 with empty texts.
struct MachineData {
    Poco::UInt64 totalMemory = 0;    ///< KiB
    Poco::UInt64 freeMemory = 0;     ///< KiB
    Poco::UInt64 processMemory = 0;  ///< KiB
    Poco::UInt64 totalSwap = 0;      ///< KiB of the process's user address space
    Poco::UInt64 freeSwap = 0;       ///< KiB
    Poco::UInt64 cpuLoad = 0;        ///< the provider's 32-bit answer, zero-extended
    std::string osName;
    std::string osVersion;
    Poco::UInt64 upTimeDays = 0;     ///< whole days
    Poco::UInt64 upTimeHours = 0;    ///< whole hours in all
    Poco::UInt64 upTimeMinutes = 0;  ///< whole minutes in all

    /// The reply's XML: one line, no declaration, the elements in their fixed order, numbers
    /// in decimal, the two texts XML-escaped.
    std::string toXML() const;
};

}  // namespace Core
}  // namespace Orvane

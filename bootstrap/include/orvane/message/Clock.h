#pragma once

#include <Poco/Timestamp.h>

#include <functional>

namespace Orvane {
namespace Util {

/// The wall clock every time-dependent part of the system reads; tests replace it.
class Clock {
public:
    /// The current time: the system clock, or the source a test installed.
    static Poco::Timestamp now();

    /// Makes now() answer from `source` from this call on, on every thread; nullptr
    /// restores the system clock. The source may be called from several threads at once.
    static void setSource(std::function<Poco::Timestamp()> source);
};

}  // namespace Util
}  // namespace Orvane

#include "orvane/message/Clock.h"

#include "message/SwappableSource.h"

namespace Orvane {
namespace Util {

namespace {

// Never destroyed, so that objects torn down at exit may still read the time.
SwappableSource<Poco::Timestamp()>& clockSource()
{
    static auto* source = new SwappableSource<Poco::Timestamp()>();
    return *source;
}

}  // namespace

Poco::Timestamp Clock::now()
{
    const auto source = clockSource().get();
    return source ? (*source)() : Poco::Timestamp();
}

void Clock::setSource(std::function<Poco::Timestamp()> source)
{
    clockSource().set(std::move(source));
}

}  // namespace Util
}  // namespace Orvane

/*
 * Sends sleeps to a replaceable source if one is set, else to the thread; a source also receives
 * zero and negative times.
 */
#include "orvane/util/Sleeper.h"

#include "message/SwappableSource.h"

#include <Poco/Thread.h>

namespace Orvane {
namespace Util {

namespace {

SwappableSource<void(long)>& sleepSource()
{
    // Not deleted, so it stays usable during static destruction.
    static auto* source = new SwappableSource<void(long)>();
    return *source;
}

}  // namespace

void Sleeper::sleep(long milliseconds)
{
    const auto source = sleepSource().get();
    if (source)
        (*source)(milliseconds);
    else if (milliseconds > 0)
        Poco::Thread::sleep(milliseconds);
}

void Sleeper::setSource(std::function<void(long)> source) { sleepSource().set(std::move(source)); }

}  // namespace Util
}  // namespace Orvane

/*
 * Asks the settings for the web server's limits at each call and puts the default in place of any
 * value that is not above zero, so writing 0 does not switch a limit off.
 */
#include "WebSettings.h"

#include "orvane/settings/SettingsAccessor.h"

namespace Orvane {
namespace Core {

int positiveSetting(const char* key, int fallback)
{
    const int value = Orvane::Settings()->getInt(key, fallback);
    // With a fallback of 10, a stored 0 or -5 gives 10 and a stored 1 stays 1.
    return value > 0 ? value : fallback;
}

std::chrono::milliseconds requestHeadTimeout()
{
    return std::chrono::milliseconds(positiveSetting("RequestHeadTimeoutMs", 10000));
}

std::chrono::milliseconds requestIdleTimeout()
{
    return std::chrono::milliseconds(positiveSetting("RequestIdleTimeoutMs", 30000));
}

int requestBodyMinRate() { return positiveSetting("RequestBodyMinRate", 1024); }

std::chrono::milliseconds requestBodyRateWindow()
{
    return std::chrono::milliseconds(positiveSetting("RequestBodyRateWindowMs", 10000));
}

int maxConnectionsPerAddress() { return positiveSetting("MaxConnectionsPerAddress", 10); }

}  // namespace Core
}  // namespace Orvane

#include "orvane/util/SSLSettingsAccessor.h"

#include <memory>
#include <mutex>

namespace Orvane {

namespace {

/// The accessor's holder: built during static initialisation, destroyed (with its instance)
/// when the library is unloaded.
struct SSLSettingsHolder {
    std::mutex mutex;
    std::unique_ptr<Misc::SSLSettings> instance;
};

SSLSettingsHolder g_sslSettings;

}  // namespace

Misc::SSLSettings* SSLSettings()
{
    std::lock_guard<std::mutex> lock(g_sslSettings.mutex);
    if (!g_sslSettings.instance) g_sslSettings.instance.reset(new Misc::SSLSettings());
    return g_sslSettings.instance.get();
}

}  // namespace Orvane

#include "orvane/settings/SettingsAccessor.h"

#include <memory>
#include <mutex>

namespace Orvane {

namespace {

/// The accessor's holder: built during static initialisation, destroyed (with its instance)
/// when the library is unloaded.
struct SettingsHolder {
    std::mutex mutex;
    std::unique_ptr<Misc::Settings> instance;
};

SettingsHolder g_settings;

}  // namespace

Misc::Settings* Settings()
{
    std::lock_guard<std::mutex> lock(g_settings.mutex);
    if (!g_settings.instance) g_settings.instance.reset(new Misc::Settings());
    return g_settings.instance.get();
}

}  // namespace Orvane

#include "orvane/util/CustomizationManagerAccessor.h"

#include <memory>
#include <mutex>

namespace Orvane {

namespace {

/// The accessor's holder: built during static initialisation, destroyed (with its instance)
/// when the library is unloaded.
struct CustomizationHolder {
    std::mutex mutex;
    std::unique_ptr<Misc::CustomizationManager> instance;
};

CustomizationHolder g_customization;

}  // namespace

Misc::CustomizationManager* CustomizationManager()
{
    std::lock_guard<std::mutex> lock(g_customization.mutex);
    if (!g_customization.instance) g_customization.instance.reset(new Misc::CustomizationManager());
    return g_customization.instance.get();
}

}  // namespace Orvane

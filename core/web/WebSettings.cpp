#include "WebSettings.h"

#include "orvane/settings/SettingsAccessor.h"

namespace Orvane {
namespace Core {

int positiveSetting(const char* key, int fallback)
{
    const int value = Orvane::Settings()->getInt(key, fallback);
    return value > 0 ? value : fallback;
}

}  // namespace Core
}  // namespace Orvane

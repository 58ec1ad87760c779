#include "image/ImagePixelLimit.h"

#include "orvane/message/Exceptions.h"
#include "orvane/settings/SettingsAccessor.h"

namespace Orvane {
namespace Data {

unsigned long long maxImagePixels()
{
    const unsigned long long defaultLimit = 200000000ULL;
    try {
        const int value = Orvane::Settings()->getSetting("MaxImagePixels").getInt();
        return value > 0 ? static_cast<unsigned long long>(value) : defaultLimit;
    } catch (const Orvane::Exception&) {
        // Not set (SettingNotFound) or not an int (BadVariantRequest).
        return defaultLimit;
    }
}

}  // namespace Data
}  // namespace Orvane

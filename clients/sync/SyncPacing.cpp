/*
 * Turns raw settings into numbers the sync client can use directly, with a default and a lower
 * bound applied here instead of at the callers.
 */
#include "SyncPacing.h"

#include "orvane/message/VariantField.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/settings/SettingValue.h"
#include "orvane/settings/SettingsAccessor.h"

#include <algorithm>

namespace Orvane {
namespace Sync {

long pacingSetting(const char* key, long fallback)
{
    Data::VariantField value;
    // An absent key returns the fallback as passed, before the clamp to 0.
    if (!Orvane::Settings()->findSetting(key, value)) return fallback;
    const int number =
        Misc::SettingValue(key, value, Data::VariantField(static_cast<int>(fallback))).getInt();
    return std::max(0, number);
}

std::size_t syncReplyLimit() { return Util::replyLimit("MaxSyncReplyBytes", 256u << 20); }

}  // namespace Sync
}  // namespace Orvane

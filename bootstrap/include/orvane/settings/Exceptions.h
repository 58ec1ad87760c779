#pragma once
// The exceptions of the settings.

#include "orvane/message/Exceptions.h"

namespace Orvane {
namespace Misc {

/// A setting that no settings layer holds.
/// name() is "Unable to find setting!".
ORVANE_DECLARE_EXCEPTION(SettingNotFound, ::Orvane::Exception)

}  // namespace Misc
}  // namespace Orvane

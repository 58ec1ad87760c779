/*
 * Defines the exception that setting lookups throw when no layer holds the key.
 */
#include "orvane/settings/Exceptions.h"

#include <typeinfo>

namespace Orvane {
namespace Misc {

ORVANE_IMPLEMENT_EXCEPTION(SettingNotFound, ::Orvane::Exception, "Unable to find setting!")

}  // namespace Misc
}  // namespace Orvane

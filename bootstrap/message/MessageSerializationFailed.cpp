/*
 * Implements one exception type through the project macro, given its base and text.
 */
#include "orvane/message/MessageSerializationFailed.h"

#include <typeinfo>

namespace Orvane {
namespace Data {

ORVANE_IMPLEMENT_EXCEPTION(MessageSerializationFailed, ::Orvane::Exception, "Boot Message Failed to Be Serialized!")

}  // namespace Data
}  // namespace Orvane

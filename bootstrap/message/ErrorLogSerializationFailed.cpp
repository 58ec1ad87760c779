/*
 * Expands the shared exception macro for ErrorLogSerializationFailed with its text, "Error Log
 * Failed to Be Serialized!".
 */
#include "orvane/message/ErrorLogSerializationFailed.h"

#include <typeinfo>

namespace Orvane {
namespace Util {

ORVANE_IMPLEMENT_EXCEPTION(ErrorLogSerializationFailed, ::Orvane::Exception, "Error Log Failed to Be Serialized!")

}  // namespace Util
}  // namespace Orvane

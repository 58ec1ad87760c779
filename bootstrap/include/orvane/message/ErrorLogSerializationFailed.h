#pragma once
// ErrorLogSerializationFailed: An error log could not be written into or read from its binary form.

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Util {

/// An error log could not be written into or read from its binary form.
/// name() is "Error Log Failed to Be Serialized!".
ORVANE_DECLARE_EXCEPTION(ErrorLogSerializationFailed, ::Orvane::Exception)

}  // namespace Util
}  // namespace Orvane

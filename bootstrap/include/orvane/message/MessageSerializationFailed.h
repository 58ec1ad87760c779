#pragma once
// MessageSerializationFailed: The message writer or reader failed; the reader attaches a serialised error log.

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Data {

/// The message writer or reader failed; the reader attaches a serialised error log.
/// name() is "Boot Message Failed to Be Serialized!".
ORVANE_DECLARE_EXCEPTION(MessageSerializationFailed, ::Orvane::Exception)

}  // namespace Data
}  // namespace Orvane

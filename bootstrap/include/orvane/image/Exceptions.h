#pragma once
// The exceptions of the picture code.

#include "orvane/message/Exceptions.h"

namespace Orvane {
namespace Data {

/// A picture could not be decoded or processed.
/// name() is "Image Exception".
ORVANE_DECLARE_EXCEPTION(ImageException, ::Orvane::Exception)

}  // namespace Data
}  // namespace Orvane

#pragma once
// ImageException: A picture could not be decoded or processed.

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Data {

/// A picture could not be decoded or processed.
/// name() is "Image Exception".
ORVANE_DECLARE_EXCEPTION(ImageException, ::Orvane::Exception)

}  // namespace Data
}  // namespace Orvane

#pragma once
// BadVariantRequest: A variant record asked for something it cannot give (a raw-data field as XML).

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Data {

/// A variant record asked for something it cannot give (a raw-data field as XML).
/// name() is "Bad Variant Request!".
ORVANE_DECLARE_EXCEPTION(BadVariantRequest, ::Orvane::Exception)

}  // namespace Data
}  // namespace Orvane

#pragma once
// Helpers that decide whether a stored setting counts as unset.

#include "orvane/message/VariantRow.h"

#include <string>

namespace Orvane {
namespace Misc {

/// True when the row lacks the key, or holds something other than a non-empty text.
bool isMissingOrEmptyText(const Data::VariantRow& row, const std::string& key);
/// True when the row lacks the key, or holds something other than a non-zero int.
bool isMissingOrZeroInt(const Data::VariantRow& row, const std::string& key);

}  // namespace Misc
}  // namespace Orvane

#pragma once
// The fixed defaults of the settings layers, and helpers that decide whether a stored
// setting counts as unset.

#include "orvane/message/VariantField.h"
#include "orvane/message/VariantRow.h"

#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Misc {

/// A key and the value a layer stores when the key is missing.
typedef std::pair<std::string, Data::VariantField> SettingDefault;

/// The keys that ConfigEx::init fills when missing, in the order it fills them (the ports,
/// whose defaults depend on more than the key, are not among them).
const std::vector<SettingDefault>& configExDefaults();

/// The fixed default of a key that the installation or data-root layer fills in, or that no
/// layer fills in and Settings::getSettingOrDefault answers when no layer holds it; null for
/// a key without one (the ports UDPPort, the computed keys, keys of other areas).
const Data::VariantField* fixedDefault(const std::string& key);

/// True when the row lacks the key, or holds something other than a non-empty text.
bool isMissingOrEmptyText(const Data::VariantRow& row, const std::string& key);
/// True when the row lacks the key, or holds something other than a non-zero int.
bool isMissingOrZeroInt(const Data::VariantRow& row, const std::string& key);

}  // namespace Misc
}  // namespace Orvane

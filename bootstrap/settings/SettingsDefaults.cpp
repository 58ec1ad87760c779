#include "settings/SettingsDefaults.h"

namespace Orvane {
namespace Misc {

bool isMissingOrEmptyText(const Data::VariantRow& row, const std::string& key)
{
    const Data::VariantField* field = row.find(key);
    if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_STRING)
        return true;
    return field->getString().empty();
}

bool isMissingOrZeroInt(const Data::VariantRow& row, const std::string& key)
{
    const Data::VariantField* field = row.find(key);
    if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_INT) return true;
    return field->getInt() == 0;
}

}  // namespace Misc
}  // namespace Orvane

/*
 * Holds the four texts of one manifest action as they are given, without checking their values.
 */
#include "orvane/runner/ManifestActionData.h"

namespace Orvane {
namespace Plugin {

ManifestActionData::ManifestActionData(const std::string& when, const std::string& state,
                                       const std::string& operation, const std::string& operand)
    : _when(when), _state(state), _operation(operation), _operand(operand)
{
}

}  // namespace Plugin
}  // namespace Orvane

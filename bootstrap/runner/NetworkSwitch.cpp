#include "orvane/runner/NetworkSwitch.h"

namespace Orvane {
namespace Patch {

NetworkSwitch::~NetworkSwitch() = default;

bool NetworkSwitch::networkEnable() const { return false; }

void NetworkSwitch::networkEnable(bool) {}

}  // namespace Patch
}  // namespace Orvane

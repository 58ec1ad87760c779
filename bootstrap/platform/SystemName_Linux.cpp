// Linux implementation of Orvane::Platform::systemName.

#include "orvane/platform/SystemName.h"

namespace Orvane {
namespace Platform {

const char* systemName() { return "ORVANE_LINUX"; }

}  // namespace Platform
}  // namespace Orvane

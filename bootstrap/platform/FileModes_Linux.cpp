#include "orvane/platform/FileModes.h"

namespace Orvane {
namespace Util {

bool setCustomPermissions(const std::string&, bool) { return true; }

}  // namespace Util
}  // namespace Orvane

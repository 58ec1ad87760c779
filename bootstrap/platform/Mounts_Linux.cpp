#include "orvane/platform/Mounts.h"

namespace Orvane {
namespace Util {

bool isDirMounted(const std::string&) { return true; }

}  // namespace Util
}  // namespace Orvane

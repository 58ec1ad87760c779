// Linux implementation of Orvane::Platform::setCurrentFolder.

#include "orvane/platform/CurrentFolder.h"

#include <unistd.h>

namespace Orvane {
namespace Platform {

bool setCurrentFolder(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

}  // namespace Platform
}  // namespace Orvane

#include "orvane/runner/Loader.h"

namespace Orvane {
namespace Plugin {

Loader::~Loader() = default;

}  // namespace Plugin
}  // namespace Orvane

#include "orvane/message/VFSNotLoaded.h"

#include <typeinfo>

namespace Orvane {
namespace Util {

ORVANE_IMPLEMENT_EXCEPTION(VFSNotLoaded, ::Orvane::Exception, "VFS Not Loaded")

}  // namespace Util
}  // namespace Orvane

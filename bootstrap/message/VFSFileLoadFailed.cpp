/*
 * Implements one exception type through the project macro, given its text.
 */
#include "orvane/message/VFSFileLoadFailed.h"

#include <typeinfo>

namespace Orvane {
namespace Util {

ORVANE_IMPLEMENT_EXCEPTION(VFSFileLoadFailed, ::Orvane::Exception, "VFS File Load Failed")

}  // namespace Util
}  // namespace Orvane

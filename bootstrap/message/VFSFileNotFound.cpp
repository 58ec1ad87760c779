/*
 * Implements one exception type through the project macro, given its text.
 */
#include "orvane/message/VFSFileNotFound.h"

#include <typeinfo>

namespace Orvane {
namespace Util {

ORVANE_IMPLEMENT_EXCEPTION(VFSFileNotFound, ::Orvane::Exception, "VFS File Not Found")

}  // namespace Util
}  // namespace Orvane

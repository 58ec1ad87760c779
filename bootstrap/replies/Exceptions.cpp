/*
 * Defines three virtual file system exceptions, each derived from Orvane::Exception and given its
 * own text by the macro.
 */
#include "orvane/replies/Exceptions.h"

#include <typeinfo>

namespace Orvane {
namespace Util {

ORVANE_IMPLEMENT_EXCEPTION(VFSFileLoadFailed, ::Orvane::Exception, "VFS File Load Failed")
ORVANE_IMPLEMENT_EXCEPTION(VFSFileNotFound, ::Orvane::Exception, "VFS File Not Found")
ORVANE_IMPLEMENT_EXCEPTION(VFSNotLoaded, ::Orvane::Exception, "VFS Not Loaded")

}  // namespace Util
}  // namespace Orvane

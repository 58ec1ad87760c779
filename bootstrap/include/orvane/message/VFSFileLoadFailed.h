#pragma once
// VFSFileLoadFailed: A member of the read-only archive file system could not be read.

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Util {

/// A member of the read-only archive file system could not be read.
/// name() is "VFS File Load Failed".
ORVANE_DECLARE_EXCEPTION(VFSFileLoadFailed, ::Orvane::Exception)

}  // namespace Util
}  // namespace Orvane

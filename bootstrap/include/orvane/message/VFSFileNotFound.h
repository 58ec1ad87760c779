#pragma once
// VFSFileNotFound: The read-only archive file system has no member of that name.

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Util {

/// The read-only archive file system has no member of that name.
/// name() is "VFS File Not Found".
ORVANE_DECLARE_EXCEPTION(VFSFileNotFound, ::Orvane::Exception)

}  // namespace Util
}  // namespace Orvane

#pragma once
// The exceptions of the archive file system.

#include "orvane/message/Exceptions.h"

namespace Orvane {
namespace Util {

/// A member of the read-only archive file system could not be read.
/// name() is "VFS File Load Failed".
ORVANE_DECLARE_EXCEPTION(VFSFileLoadFailed, ::Orvane::Exception)

/// The read-only archive file system has no member of that name.
/// name() is "VFS File Not Found".
ORVANE_DECLARE_EXCEPTION(VFSFileNotFound, ::Orvane::Exception)

/// The read-only archive file system has no archive loaded.
/// name() is "VFS Not Loaded".
ORVANE_DECLARE_EXCEPTION(VFSNotLoaded, ::Orvane::Exception)

}  // namespace Util
}  // namespace Orvane

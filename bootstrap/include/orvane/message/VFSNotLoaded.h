#pragma once
// VFSNotLoaded: The read-only archive file system has no archive loaded.

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Util {

/// The read-only archive file system has no archive loaded.
/// name() is "VFS Not Loaded".
ORVANE_DECLARE_EXCEPTION(VFSNotLoaded, ::Orvane::Exception)

}  // namespace Util
}  // namespace Orvane

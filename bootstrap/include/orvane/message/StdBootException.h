#pragma once
// StdBootException: General failures of the platform (loading a RawData from a file and the like).

#include "orvane/message/Exception.h"

namespace Orvane {

/// General failures of the platform (loading a RawData from a file and the like).
/// name() is "Standard Boot Exception".
ORVANE_DECLARE_EXCEPTION(StdBootException, ::Orvane::Exception)

}  // namespace Orvane

/*
 * Defines a string whose text looks like an include directive.
 */
#include "orvane/mid/Mid.h"

#include "orvane/low/Low.h"
#include "orvane/top/Top.h"

#include <net/if.h>

namespace Fx {

const char* const TEXT = "#include \"orvane/top/Top.h\"";

}  // namespace Fx

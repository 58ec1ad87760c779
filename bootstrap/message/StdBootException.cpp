/*
 * Implements one exception type through the project macro, with its text.
 */
#include "orvane/message/StdBootException.h"

#include <typeinfo>

namespace Orvane {

ORVANE_IMPLEMENT_EXCEPTION(StdBootException, ::Orvane::Exception, "Standard Boot Exception")

}  // namespace Orvane

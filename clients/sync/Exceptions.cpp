#include "Exceptions.h"

#include <typeinfo>

namespace Orvane {
namespace Sync {

ORVANE_IMPLEMENT_EXCEPTION(SyncRowNotWritten, ::Orvane::Exception, "Sync Row Not Written")

}  // namespace Sync
}  // namespace Orvane

#include "orvane/usermanager/APIMisc.h"

#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace Misc {

Poco::Timespan getUptime() { return UserManager()->getUptime(); }

}  // namespace Misc
}  // namespace API
}  // namespace Orvane

/*
 * Forwards path filter calls to the path filter manager, fetched through the user manager on each
 * call.
 */
#include "orvane/usermanager/APIPathFilterManager.h"

#include "orvane/profile/PathFilterManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace PathFilterManager {

int pathFilterAdd(const std::string& filter)
{
    return UserManager()->getPathFilterManager()->pathFilterAdd(filter);
}

// Removal goes by number, not by the filter text given to pathFilterAdd.
bool pathFilterRemove(int id)
{
    return UserManager()->getPathFilterManager()->pathFilterRemove(id);
}

// The manager's method carries a get prefix that this name lacks.
std::string pathFilterRegex()
{
    return UserManager()->getPathFilterManager()->getPathFilterRegex();
}

}  // namespace PathFilterManager
}  // namespace API
}  // namespace Orvane

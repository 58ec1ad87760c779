/*
 * Finds the current profile's database by asking whether the current ProfileAccess object is also
 * a ProfileDatabaseSource. The result is null when it is not, or when there is no access object.
 */
#include "orvane/profile/ProfileDatabaseSource.h"

#include "orvane/context/ProfileAccess.h"

namespace Orvane {
namespace Data {

ProfileDatabaseSource::~ProfileDatabaseSource() = default;

Misc::ConfigDb* ProfileDatabaseSource::current()
{
    const std::shared_ptr<const Util::ProfileAccess> access = Util::ProfileAccess::current();
    const auto* source = dynamic_cast<const ProfileDatabaseSource*>(access.get());
    return source ? source->getConfigDB() : nullptr;
}

}  // namespace Data
}  // namespace Orvane

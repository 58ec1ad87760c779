#include "orvane/usermanager/UserManagerAccessor.h"

#include "orvane/usermanager/UserManager.h"
#include "orvane/util/InstanceHolder.h"

#include <atomic>

namespace Orvane {

namespace {

Util::InstanceHolder<System::UserManager> g_holder;
std::atomic<System::UserManager*> g_made(nullptr);

// Registered at library load; destroyed before the holder, so that once the service is
// being deleted the data managers find no owner instead of a dying one.
struct OwnerRegistration {
    OwnerRegistration()
    {
        Data::ManagerOwner::registerAccessor(
            []() -> Data::ManagerOwner* { return Orvane::UserManager(); });
    }
    ~OwnerRegistration() { Data::ManagerOwner::registerAccessor(nullptr); }
} g_registration;

}  // namespace

System::UserManager* UserManager()
{
    System::UserManager* known = g_made.load(std::memory_order_acquire);
    if (known) return known;
    known = g_holder.get();
    g_made.store(known, std::memory_order_release);
    return known;
}

}  // namespace Orvane

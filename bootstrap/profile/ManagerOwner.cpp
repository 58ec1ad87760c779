#include "orvane/profile/ManagerOwner.h"

#include "OwnerProfileAccess.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/PeerRegistryAccess.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

std::mutex& accessorMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: lookups may still come while the library's statics go away.
std::function<ManagerOwner*()>& registeredAccessor()
{
    static auto* accessor = new std::function<ManagerOwner*()>();
    return *accessor;
}

// The owners whose seams were installed, latest last; the seams answer from the last.
std::mutex& seamMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<ManagerOwner*>& seamOwners()
{
    static auto* owners = new std::vector<ManagerOwner*>();
    return *owners;
}

void installFor(ManagerOwner& owner)
{
    Util::ProfileAccess::install(std::make_shared<OwnerProfileAccess>(owner));
    PeerRegistryAccess::install(
        [&owner](const PeerPtr& peer) { return owner.getPeerManager()->peerAdd(peer); });
}

}  // namespace

ManagerOwner::~ManagerOwner() = default;

bool ManagerOwner::init(const std::string&) { return true; }

bool ManagerOwner::startup(System::MessageDispatcher*) { return true; }

void ManagerOwner::onCoreStarted() {}

bool ManagerOwner::shutdown() { return true; }

ManagerOwner* ManagerOwner::get()
{
    std::function<ManagerOwner*()> accessor;
    {
        std::lock_guard<std::mutex> lock(accessorMutex());
        accessor = registeredAccessor();
    }
    return accessor ? accessor() : nullptr;
}

void ManagerOwner::registerAccessor(std::function<ManagerOwner*()> accessor)
{
    std::lock_guard<std::mutex> lock(accessorMutex());
    registeredAccessor() = std::move(accessor);
}

void ManagerOwner::installSeams()
{
    std::lock_guard<std::mutex> lock(seamMutex());
    seamOwners().push_back(this);
    installFor(*this);
}

void ManagerOwner::removeSeams()
{
    std::lock_guard<std::mutex> lock(seamMutex());
    std::vector<ManagerOwner*>& owners = seamOwners();
    owners.erase(std::remove(owners.begin(), owners.end(), this), owners.end());
    if (!owners.empty()) {
        installFor(*owners.back());
        return;
    }
    PeerRegistryAccess::install(PeerRegistryAccess::AddFunction());
    Util::ProfileAccess::install(nullptr);
}

}  // namespace Data
}  // namespace Orvane

/*
 * Gives other code its way to the owner of the managers. One part is a replaceable accessor behind
 * get, which yields null when none is registered; the other installs hooks for profile access and
 * for adding peers, answered by the owner installed last. installSeams and removeSeams keep a
 * process-wide list of owners under one mutex, so the list and the hooks change together.
 */
#include "orvane/profile/ManagerOwner.h"

#include "OwnerProfileAccess.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/PeerRegistryAccess.h"
#include "orvane/util/InstalledValue.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

typedef std::function<ManagerOwner*()> Accessor;

// Never destroyed: lookups may still come while the library's statics go away.
Util::InstalledValue<Accessor>& registeredAccessor()
{
    static auto* accessor = new Util::InstalledValue<Accessor>();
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
    // The lambda holds a bare reference, so an owner must call removeSeams before it goes away.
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
    // The local shared pointer keeps the accessor alive for the length of the call, even if
    // another one is registered meanwhile.
    const std::shared_ptr<const Accessor> accessor = registeredAccessor().get();
    return accessor ? (*accessor)() : nullptr;
}

void ManagerOwner::registerAccessor(std::function<ManagerOwner*()> accessor)
{
    registeredAccessor().install(accessor ? std::make_shared<const Accessor>(std::move(accessor))
                                          : nullptr);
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
    // With A and then B installed, removing B puts A's hooks back; removing A instead just
    // installs B's again.
    if (!owners.empty()) {
        installFor(*owners.back());
        return;
    }
    PeerRegistryAccess::install(PeerRegistryAccess::AddFunction());
    Util::ProfileAccess::install(nullptr);
}

}  // namespace Data
}  // namespace Orvane

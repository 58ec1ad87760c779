#include "orvane/profile/ManagerOwner.h"

#include "OwnerProfileAccess.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/PeerRegistryAccess.h"

#include <memory>
#include <mutex>

namespace Orvane {
namespace Data {

namespace {

std::mutex& accessorMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: lookups may still come while the library's statics go away.
std::function<ManagerOwner*()>& registeredAccessor() {
    static auto* accessor = new std::function<ManagerOwner*()>();
    return *accessor;
}

}  // namespace

ManagerOwner::~ManagerOwner() = default;

bool ManagerOwner::init(const std::string&) { return true; }

bool ManagerOwner::startup(System::MessageDispatcher*) { return true; }

void ManagerOwner::onCoreStarted() {}

bool ManagerOwner::shutdown() { return true; }

ManagerOwner* ManagerOwner::get() {
    std::function<ManagerOwner*()> accessor;
    {
        std::lock_guard<std::mutex> lock(accessorMutex());
        accessor = registeredAccessor();
    }
    return accessor ? accessor() : nullptr;
}

void ManagerOwner::registerAccessor(std::function<ManagerOwner*()> accessor) {
    std::lock_guard<std::mutex> lock(accessorMutex());
    registeredAccessor() = std::move(accessor);
}

void ManagerOwner::installSeams() {
    Util::ProfileAccess::install(std::make_shared<OwnerProfileAccess>(*this));
    PeerRegistryAccess::install(
        [this](const PeerPtr& peer) { return getPeerManager()->peerAdd(peer); });
}

void ManagerOwner::removeSeams() {
    PeerRegistryAccess::install(PeerRegistryAccess::AddFunction());
    Util::ProfileAccess::install(nullptr);
}

}  // namespace Data
}  // namespace Orvane

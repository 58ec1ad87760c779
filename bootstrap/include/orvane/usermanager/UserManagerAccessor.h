#pragma once
// The process-wide local command service.

namespace Orvane {
namespace System {
class UserManager;
}  // namespace System

/// The local command service: created on first use (exactly once when several threads ask
/// at the same moment), not started; never null. Deleted when the library is unloaded, before
/// what it uses. It is also the owner that `Data::ManagerOwner::get()` answers, registered
/// when the library is loaded.
System::UserManager* UserManager();

}  // namespace Orvane

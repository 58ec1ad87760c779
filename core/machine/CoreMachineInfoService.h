#pragma once
// CoreMachineInfoService: the service "machineinfo", the machine figures for the owner's browser.

#include "CoreMachineInfo.h"

#include "orvane/dispatch/Service.h"

#include <memory>
#include <string>

namespace Orvane {
namespace Core {

/// Answers "getinfo" from the owner's browser (source at least 70, role 100, any location)
/// with the one-line XML of MachineData, through the sync proxy. The work runs on the
/// deferred dispatcher's thread: what the main dispatcher delivers is posted there again.
/// Every request that carries a sync-proxy token is answered: a caller below the owner gets
/// the refusal "AuthenticationFailed" (result 0, "Bad Role" translated), another operation
/// or a failure the result envelope of its operation with result 0.
class CoreMachineInfoService : public System::Service {
public:
    /// Creates the platform's provider (its memory snapshot is taken now).
    CoreMachineInfoService();
    /// Uses `machine` for the figures.
    explicit CoreMachineInfoService(std::unique_ptr<CoreMachineInfo> machine);
    ~CoreMachineInfoService() override;

    bool init(const std::string& path) override;
    const std::string& name() const override;
    bool startup(System::MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, Data::MessagePtr& message) override;

private:
    void handle(const Data::MessagePtr& message);
    /// Posts `xml` to the sync proxy as the answer to `request`.
    void reply(const Data::MessagePtr& request, const std::string& xml);
    /// The result envelope of the request's operation with `type` and result 0, when the
    /// request has a caller waiting.
    void refuse(const Data::MessagePtr& request, const std::string& type,
                const std::string& message);

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    std::unique_ptr<CoreMachineInfo> _machine;
};

}  // namespace Core
}  // namespace Orvane

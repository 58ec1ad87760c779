#pragma once
// StatsService: "bootstatsservice", the last state of every statistics group.

#include "orvane/dispatch/Service.h"
#include "orvane/message/VariantTable.h"

#include <string>

namespace Orvane {
namespace System {

/// Keeps the latest "PUT" of every StatsGroup and answers reads through the sync proxy:
/// "GET" (internal callers; HTML), "getxml" and "getxmlbygroup" (the owner from the web;
/// XML). Everything it receives from the main dispatcher is re-posted to the deferred one
/// and handled there, on one thread, so the table needs no lock. A read that fails its
/// authorisation or its handling is answered with the error envelope (result 0).
class StatsService : public Service {
public:
    StatsService();
    ~StatsService() override;

    /// Ignores the folder; true.
    bool init(const std::string& path) override;
    /// "bootstatsservice".
    const std::string& name() const override;
    /// Registers with the dispatcher; true.
    bool startup(MessageDispatcher* dispatcher) override;
    /// Unregisters when started; true.
    bool shutdown() override;
    /// Handles "PUT", "GET", "getxml" and "getxmlbygroup"; ignores other operations.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

private:
    void handle(Data::MessagePtr& message);
    void onPut(Data::MessagePtr& message);
    std::string xmlByGroup(Data::MessagePtr& message) const;
    void reply(Data::MessagePtr& request, const std::string& body, const std::string& contentType);
    void replyFailure(Data::MessagePtr& request, const std::string& type, const std::string& text);

    MessageDispatcher* _dispatcher;
    const std::string _name;
    Data::VariantTable _table;
};

}  // namespace System
}  // namespace Orvane

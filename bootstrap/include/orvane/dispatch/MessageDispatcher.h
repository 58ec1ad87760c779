#pragma once
// MessageDispatcher: the main dispatcher (id 0, thread "Dispatcher").

#include "orvane/dispatch/Dispatcher.h"

namespace Orvane {
namespace System {

/// The main dispatcher. A service registered here is registered with the process's
/// deferred dispatcher as well, so a handler can re-post a slow message there.
class MessageDispatcher : public Dispatcher {
public:
    /// Starts the thread "Dispatcher".
    MessageDispatcher();
    /// Stops the thread before the object changes type.
    ~MessageDispatcher() override;

    /// Registers with this dispatcher, then with Orvane::DeferredDispatcher(); true.
    bool registerMessageHandler(Service* service, const MessageEventInfoPtr& info) override;
    /// Unregisters from Orvane::DeferredDispatcher(), then from this dispatcher; true. A
    /// handler on either dispatcher's thread may call it for its own service.
    bool unRegisterMessageHandler(Service* service) override;
};

}  // namespace System
}  // namespace Orvane

#pragma once
// Service: the interface of everything that receives messages.

#include "orvane/dispatch/MessageEventInfo.h"
#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace System {

class Dispatcher;
class MessageDispatcher;

/// A named receiver of messages. Services never call each other: they post messages to a
/// dispatcher, which calls the target's onMessage on its own thread. Messages are routed by
/// name() alone, so names are unique in the process.
class Service {
public:
    virtual ~Service();

    /// One-time set-up with a folder given by whoever loads the service.
    virtual bool init(const std::string& path) = 0;
    /// The unique service name; messages whose to-service equals it reach onMessage.
    virtual const std::string& name() const = 0;
    /// Registers with the dispatcher (and so with the deferred one) and starts the service's
    /// own threads.
    virtual bool startup(MessageDispatcher* dispatcher) = 0;
    /// Unregisters from the dispatcher and stops the service; after it returns no message
    /// reaches onMessage.
    virtual bool shutdown() = 0;
    /// Called on a dispatcher thread; `sender` is the delivering Dispatcher.
    virtual void onMessage(const void* sender, Data::MessagePtr& message) = 0;

protected:
    /// Makes an event info whose delegate calls this service's onMessage and registers it
    /// with `dispatcher`. A refusal fails the consistency check "retval" (throws).
    MessageEventInfoPtr registerWith(Dispatcher* dispatcher);
    /// Unregisters this service from `dispatcher`. A refusal fails the consistency check
    /// "retval" (throws).
    void unregisterFrom(Dispatcher* dispatcher);
    /// The dispatcher that delivered a message, from onMessage's sender.
    static const Dispatcher* senderDispatcher(const void* sender);
};

}  // namespace System
}  // namespace Orvane

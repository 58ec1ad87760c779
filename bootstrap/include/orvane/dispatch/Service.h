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
    /// True for a service whose takeStraight any thread may call (Dispatcher::postStraight):
    /// asked once, when the service registers. False by default.
    virtual bool takesStraightPosts() const;
    /// Called on the posting thread by Dispatcher::postStraight, for a service registered
    /// while takesStraightPosts() was true: true when the service took the message (queued it
    /// for a thread of its own, or answered it at once), false to leave it to the caller,
    /// which then posts it as usual. Never called once the service's unregistration has
    /// begun to take effect. False by default.
    virtual bool takeStraight(Data::MessagePtr& message);
    /// True when a handler of this service takes `operation` (as a message carries it) and
    /// answers a request for it. A service that declares its operations overrides this with
    /// its table: the web server then answers a request for any other operation 404 at once
    /// instead of posting it, so that a request nobody handles holds no web thread. Any
    /// thread may ask, while the service is registered (Dispatcher::takesOperation). True by
    /// default: a service that does not declare its operations (a plug-in written without
    /// this question) is posted every request that reaches it, and the request waits for its
    /// reply as usual.
    virtual bool takesOperation(const std::string& operation) const;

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

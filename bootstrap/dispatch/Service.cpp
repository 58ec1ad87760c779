/*
 * Links services to dispatchers: registerWith ties a service's onMessage to a new event and hands
 * that to the dispatcher, and unregisterFrom takes the service out again. By default a service
 * declines straight posts and accepts every operation.
 */
#include "orvane/dispatch/Service.h"

#include "orvane/dispatch/Dispatcher.h"

#include <Poco/Bugcheck.h>
#include <Poco/Delegate.h>

namespace Orvane {
namespace System {

Service::~Service() {}

bool Service::takesStraightPosts() const { return false; }

bool Service::takeStraight(Data::MessagePtr&) { return false; }

bool Service::takesOperation(const std::string&) const { return true; }

MessageEventInfoPtr Service::registerWith(Dispatcher* dispatcher)
{
    MessageEventInfoPtr info(new MessageEventInfo());
    // Attached before registering, so a message that arrives straight afterwards already finds its
    // handler.
    info->event() += Poco::delegate(this, &Service::onMessage);
    bool retval = dispatcher->registerMessageHandler(this, info);
    if (!retval) Poco::Bugcheck::assertion("retval", __FILE__, __LINE__);
    return info;
}

void Service::unregisterFrom(Dispatcher* dispatcher)
{
    bool retval = dispatcher->unRegisterMessageHandler(this);
    if (!retval) Poco::Bugcheck::assertion("retval", __FILE__, __LINE__);
}

// The cast from void* checks and adjusts nothing, so the sender must have been passed as a
// Dispatcher pointer.
const Dispatcher* Service::senderDispatcher(const void* sender)
{
    return static_cast<const Dispatcher*>(sender);
}

}  // namespace System
}  // namespace Orvane

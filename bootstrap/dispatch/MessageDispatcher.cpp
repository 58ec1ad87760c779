/*
 * Extends the main dispatcher so that each handler is registered with the deferred dispatcher too.
 * A service can therefore pass a message on from one to the other and receive it again in the same
 * onMessage, as StatsService does.
 */
#include "orvane/dispatch/MessageDispatcher.h"

#include "orvane/dispatch/Accessors.h"

namespace Orvane {
namespace System {

MessageDispatcher::MessageDispatcher() : Dispatcher(Defs::DISPATCHER_MAIN, "Dispatcher") {}

MessageDispatcher::~MessageDispatcher() { shutdownAll(); }

bool MessageDispatcher::registerMessageHandler(Service* service, const MessageEventInfoPtr& info)
{
    Dispatcher::registerMessageHandler(service, info);
    Orvane::DeferredDispatcher()->registerMessageHandler(service, info);
    return true;
}

bool MessageDispatcher::unRegisterMessageHandler(Service* service)
{
    Orvane::DeferredDispatcher()->unRegisterMessageHandler(service);
    Dispatcher::unRegisterMessageHandler(service);
    return true;
}

}  // namespace System
}  // namespace Orvane

/*
 * A dispatcher with its own id and name, which calls shutdownAll() before its base part is
 * destroyed.
 */
#include "orvane/dispatch/DeferredDispatcher.h"

namespace Orvane {
namespace System {

DeferredDispatcher::DeferredDispatcher()
    : Dispatcher(Defs::DISPATCHER_DEFERRED, "DeferredDispatcher")
{
}

DeferredDispatcher::~DeferredDispatcher() { shutdownAll(); }

}  // namespace System
}  // namespace Orvane

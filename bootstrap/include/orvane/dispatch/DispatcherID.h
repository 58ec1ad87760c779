#pragma once
// DispatcherID: which of the process's two dispatchers a Dispatcher is.

namespace Orvane {
namespace Defs {

/// The id a dispatcher answers from dispatcherId(); handlers compare their sender's id
/// with it to tell the main dispatcher from the deferred one.
enum DispatcherID {
    DISPATCHER_MAIN = 0,     ///< the message dispatcher, thread "Dispatcher"
    DISPATCHER_DEFERRED = 1  ///< the deferred dispatcher, thread "DeferredDispatcher"
};

}  // namespace Defs
}  // namespace Orvane

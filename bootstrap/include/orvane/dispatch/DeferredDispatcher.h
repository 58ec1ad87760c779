#pragma once
// DeferredDispatcher: the second dispatcher (id 1, thread "DeferredDispatcher").

#include "orvane/dispatch/Dispatcher.h"

namespace Orvane {
namespace System {

/// The dispatcher on whose thread services handle the messages that would hold up the main
/// one; every service of the main dispatcher is registered here too.
class DeferredDispatcher : public Dispatcher {
public:
    /// Starts the thread "DeferredDispatcher".
    DeferredDispatcher();
    /// Stops the thread before the object changes type.
    ~DeferredDispatcher() override;
};

}  // namespace System
}  // namespace Orvane

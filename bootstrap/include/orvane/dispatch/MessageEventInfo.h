#pragma once
// MessageEventInfo: a service's handler holder, shared by both dispatchers.

#include "orvane/message/Message.h"

#include <Poco/BasicEvent.h>
#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>

namespace Orvane {
namespace System {

/// One event whose argument is a shared message; the service adds a delegate on its own
/// onMessage. Firing copies the delegate list under the event's lock and calls the delegates
/// outside it; a disabled event calls nothing. Safe to fire, disable and change from any
/// thread.
class MessageEventInfo {
public:
    MessageEventInfo();
    MessageEventInfo(const MessageEventInfo&) = delete;
    MessageEventInfo& operator=(const MessageEventInfo&) = delete;

    /// The event; add and remove delegates here.
    Poco::BasicEvent<Data::MessagePtr>& event() { return _event; }
    /// Calls every delegate with `sender` (the delivering Dispatcher) and the message, unless
    /// disabled. What a delegate throws reaches the caller.
    void notify(const void* sender, Data::MessagePtr& message);
    /// From now on notify() calls nothing (a call already under way still finishes).
    void disable();
    /// True until disable().
    bool isEnabled() const;

private:
    Poco::BasicEvent<Data::MessagePtr> _event;
};

/// The shared form in which services hand their event info to the dispatchers.
typedef boost::shared_ptr<MessageEventInfo> MessageEventInfoPtr;

/// A service name and its event info.
typedef std::pair<std::string, MessageEventInfoPtr> RegisterServiceInfo;

}  // namespace System
}  // namespace Orvane

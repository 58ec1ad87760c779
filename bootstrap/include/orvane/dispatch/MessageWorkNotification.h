#pragma once
// MessageWorkNotification: the queue item that carries one message to a thread.

#include "orvane/message/Message.h"

#include <Poco/Notification.h>

namespace Orvane {
namespace System {

/// One shared message in a notification queue: a dispatcher's, a service's own work queue,
/// or a sync-proxy token's reply queue.
class MessageWorkNotification : public Poco::Notification {
public:
    typedef Poco::AutoPtr<MessageWorkNotification> Ptr;

    explicit MessageWorkNotification(const Data::MessagePtr& message) : _message(message) {}

    /// The carried message.
    Data::MessagePtr& message() { return _message; }

private:
    Data::MessagePtr _message;
};

}  // namespace System
}  // namespace Orvane

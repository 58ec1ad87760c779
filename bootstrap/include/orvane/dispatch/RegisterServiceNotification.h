#pragma once
// RegisterServiceNotification: a registration travelling through a dispatcher's queue.

#include "orvane/dispatch/MessageEventInfo.h"

#include <Poco/Notification.h>

#include <string>

namespace Orvane {
namespace System {

/// Asks the dispatcher thread to add a service name and its event info to its table.
class RegisterServiceNotification : public Poco::Notification {
public:
    RegisterServiceNotification(const std::string& name, const MessageEventInfoPtr& info)
        : _info(name, info)
    {
    }

    /// The service name and its event info (empty once taken).
    const RegisterServiceInfo& info() const { return _info; }
    /// Hands the event info over, leaving the name alone. The dispatcher takes it when its
    /// thread handles the registration, or when an unregistration withdraws it: the event
    /// info's delegates are made by the service's code, which may go with its library as
    /// soon as the unregistration returns, while the notification itself still waits in the
    /// queue or in the batch the thread works through.
    MessageEventInfoPtr takeInfo()
    {
        MessageEventInfoPtr taken;
        taken.swap(_info.second);
        return taken;
    }

private:
    RegisterServiceInfo _info;
};

}  // namespace System
}  // namespace Orvane

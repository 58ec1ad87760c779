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

    /// The service name and its event info.
    const RegisterServiceInfo& info() const { return _info; }

private:
    RegisterServiceInfo _info;
};

}  // namespace System
}  // namespace Orvane

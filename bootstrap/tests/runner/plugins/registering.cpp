// A plug-in whose one service, "Registering::Service", registers with the dispatcher while
// started, through an event info and a delegate made by this library's own code, as
// application plug-ins do.

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageEventInfo.h"
#include "orvane/runner/PluginLibrary.h"

#include <Poco/Delegate.h>

#include <string>

namespace Registering {

class Service : public Orvane::System::Service {
public:
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher* dispatcher) override
    {
        _dispatcher = dispatcher;
        Orvane::System::MessageEventInfoPtr info(new Orvane::System::MessageEventInfo);
        info->event() += Poco::delegate(this, &Service::onMessage);
        return _dispatcher->registerMessageHandler(this, info);
    }
    bool shutdown() override
    {
        if (_dispatcher) _dispatcher->unRegisterMessageHandler(this);
        _dispatcher = nullptr;
        return true;
    }
    void onMessage(const void*, Orvane::Data::MessagePtr&) override {}

private:
    const std::string _name = "Registering::Service";
    Orvane::System::MessageDispatcher* _dispatcher = nullptr;
};

}  // namespace Registering

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Registering::Service)
POCO_END_MANIFEST

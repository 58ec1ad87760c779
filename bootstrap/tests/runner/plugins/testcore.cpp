// A core plug-in for the start-up tests: name "core", type "CorePlugin", one service whose
// calls are reported on the logger "TestPlugin".

#include "TestService.h"

namespace Core {
struct Probe : TestPlugin::Service {
    Probe() : TestPlugin::Service("Core::Probe") {}
};
}  // namespace Core

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Core::Probe)
POCO_END_MANIFEST

extern "C" {
const char* GetPluginName() { return "core"; }
const char* GetPluginDescription() { return "Core for tests"; }
const char* GetPluginVersion() { return "1.0.0.0"; }
const char* GetPluginType() { return "CorePlugin"; }
const char* GetPluginURL() { return ""; }
}

// A plug-in built at two versions (PLUGIN_VERSION), for updates: one service and the five
// texts. Built without unique symbols, so that unloading it unmaps the library and a new
// file at the same path is really loaded again.

#include "TestService.h"

#ifndef PLUGIN_VERSION
#error "PLUGIN_VERSION names the version the library reports"
#endif

namespace Versioned {
struct Service : TestPlugin::Service {
    Service() : TestPlugin::Service("Versioned::Service") {}
};
}  // namespace Versioned

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Versioned::Service)
POCO_END_MANIFEST

extern "C" {
const char* GetPluginName() { return "versioned"; }
const char* GetPluginDescription() { return "One plug-in, two versions"; }
const char* GetPluginVersion() { return PLUGIN_VERSION; }
const char* GetPluginType() { return "ApplicationPlugin"; }
const char* GetPluginURL() { return "/app/versioned/"; }
}

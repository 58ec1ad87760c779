// The core plug-in's library interface. Its services (the web server, peer networking, file
// transfer, machine services) join the class manifest as they are built; until then it
// holds none.

#include "orvane/runner/PluginLibrary.h"

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_END_MANIFEST

extern "C" {

ORVANE_PLUGIN_API const char* GetPluginName() { return "core"; }
ORVANE_PLUGIN_API const char* GetPluginDescription() { return "Orvane Core"; }
ORVANE_PLUGIN_API const char* GetPluginVersion() { return "0.1.0.0"; }
ORVANE_PLUGIN_API const char* GetPluginType() { return "CorePlugin"; }
ORVANE_PLUGIN_API const char* GetPluginURL() { return ""; }

}  // extern "C"

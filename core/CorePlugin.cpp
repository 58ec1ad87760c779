// The core plug-in's library interface. Its services join the class manifest as they are
// built: the web server first; peer networking, file transfer and the machine services follow.

#include "CoreHTTPServer.h"
#include "orvane/runner/PluginLibrary.h"

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Orvane::Core::CoreHTTPServer)
POCO_END_MANIFEST

extern "C" {

ORVANE_PLUGIN_API const char* GetPluginName() { return "core"; }
ORVANE_PLUGIN_API const char* GetPluginDescription() { return "Orvane Core"; }
ORVANE_PLUGIN_API const char* GetPluginVersion() { return "0.1.0.0"; }
ORVANE_PLUGIN_API const char* GetPluginType() { return "CorePlugin"; }
ORVANE_PLUGIN_API const char* GetPluginURL() { return ""; }

}  // extern "C"

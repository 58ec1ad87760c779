// The library's entry points: the class loader's manifest and the plug-in's identity.

#include "ExplorerPlugin.h"

#include "orvane/runner/PluginLibrary.h"

#include <Poco/ClassLibrary.h>

// Registers the plug-in under its Service base, so a Poco class loader that opens the library can
// create it by class name.
POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Orvane::Explorer::ExplorerPlugin)
POCO_END_MANIFEST

void pocoInitializeLibrary() {}

void pocoUninitializeLibrary() {}

extern "C" {
// C linkage keeps these names unmangled, so they can be looked up as plain symbols.
ORVANE_PLUGIN_API const char* GetPluginName() { return "explorer"; }
ORVANE_PLUGIN_API const char* GetPluginDescription() { return "Web based File Manager"; }
ORVANE_PLUGIN_API const char* GetPluginVersion() { return "2.33.0.15716"; }
ORVANE_PLUGIN_API const char* GetPluginType() { return "ApplicationPlugin"; }
ORVANE_PLUGIN_API const char* GetPluginURL() { return ""; }
}

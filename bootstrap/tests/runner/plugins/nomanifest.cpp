// A library with the texts of a plug-in but no class manifest.

#include "orvane/runner/PluginLibrary.h"

extern "C" const char* GetPluginName() { return "nomanifest"; }

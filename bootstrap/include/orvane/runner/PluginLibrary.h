#pragma once
// PluginLibrary: what every plug-in library exports, and how the platform finds it.
//
// A plug-in library registers its services with the class-loader entry points of POCO
// (POCO_BEGIN_MANIFEST(Orvane::System::Service) ... POCO_END_MANIFEST, which defines
// pocoBuildManifest) and may define the five texts below. All of them have C linkage and
// default visibility. A plug-in defines them with ORVANE_PLUGIN_API, for example:
//
//     extern "C" ORVANE_PLUGIN_API const char* GetPluginName() { return "sync"; }
//
// The platform reaches a plug-in's code only through these exports, the Service operations
// of the services it creates, and messages.

#include "orvane/dispatch/Service.h"

#include <Poco/ClassLibrary.h>
#include <Poco/Manifest.h>

/// Marks a plug-in export: visible outside the library whatever the build's default.
#define ORVANE_PLUGIN_API __attribute__((visibility("default")))

extern "C" {

/// The plug-in's name ("core" for the core plug-in). Optional; a constant text, never null.
ORVANE_PLUGIN_API const char* GetPluginName();
/// A one-line description. Optional; a constant text, never null.
ORVANE_PLUGIN_API const char* GetPluginDescription();
/// The version text. Optional; a constant text, never null.
ORVANE_PLUGIN_API const char* GetPluginVersion();
/// "CorePlugin" for the core plug-in, "ApplicationPlugin" for an application plug-in.
/// Optional; a constant text, never null.
ORVANE_PLUGIN_API const char* GetPluginType();
/// The plug-in's web address, "" when it has none. Optional; a constant text, never null.
ORVANE_PLUGIN_API const char* GetPluginURL();

}  // extern "C"

namespace Orvane {
namespace Plugin {

/// The signature of the five text exports.
typedef const char* (*PluginTextFunction)();

/// The class manifest a plug-in library fills: one meta object per service class, named by
/// its full class name with namespaces.
typedef Poco::Manifest<System::Service> ServiceManifest;

/// The plug-in type of the core plug-in.
extern const char* const CORE_PLUGIN_TYPE;
/// The plug-in type of application plug-ins (native or web-only).
extern const char* const APPLICATION_PLUGIN_TYPE;

}  // namespace Plugin
}  // namespace Orvane

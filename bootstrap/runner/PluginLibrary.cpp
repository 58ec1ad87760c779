/*
 * Defines the texts that plug-in types are compared with by content.
 */
#include "orvane/runner/PluginLibrary.h"

namespace Orvane {
namespace Plugin {

const char* const CORE_PLUGIN_TYPE = "CorePlugin";
const char* const APPLICATION_PLUGIN_TYPE = "ApplicationPlugin";

}  // namespace Plugin
}  // namespace Orvane

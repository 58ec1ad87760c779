// The core plug-in's library interface. Its services join the class manifest as they are
// built, in the order of the plug-in's service list: peer networking, the web server, the
// machine figures, the directory monitor, file transfer, the port mapping and the relay so far.
// The mail-polling service is carried but not listed.

#include "CoreFileTransferSvc.h"
#include "CoreHTTPServer.h"
#include "CoreMachineInfoService.h"
#include "CoreNetworkService.h"
#include "CoreRelayService.h"
#include "CoreWinDirMonitorService.h"
#include "P2PMessageQueue.h"
#include "UPnPService.h"
#include "orvane/runner/PluginLibrary.h"

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Orvane::Core::CoreNetworkService)
POCO_EXPORT_CLASS(Orvane::Core::CoreHTTPServer)
POCO_EXPORT_CLASS(Orvane::Core::CoreMachineInfoService)
POCO_EXPORT_CLASS(Orvane::Core::CoreWinDirMonitorService)
POCO_EXPORT_CLASS(Orvane::Core::CoreFileTransferSvc)
POCO_EXPORT_CLASS(Orvane::Core::UPnPService)
POCO_EXPORT_CLASS(Orvane::Core::CoreRelayService)
POCO_END_MANIFEST

namespace {

// The network service reaches the web server's "/p2p" road through this when it starts.
const bool receiverInstalled = [] {
    Orvane::Core::CoreNetworkService::setReceiverInstaller(
        [](const Orvane::Core::P2PReceiver& receiver) {
        Orvane::Core::installP2PReceiver(receiver);
    });
    return true;
}();

}  // namespace

extern "C" {

// The class loader calls these around the manifest; the plug-in has nothing to set up.
ORVANE_PLUGIN_API void pocoInitializeLibrary() {}
ORVANE_PLUGIN_API void pocoUninitializeLibrary() {}

ORVANE_PLUGIN_API const char* GetPluginName() { return "core"; }
ORVANE_PLUGIN_API const char* GetPluginDescription() { return "Core Plugin"; }
ORVANE_PLUGIN_API const char* GetPluginVersion() { return "2.33.0.15716"; }
ORVANE_PLUGIN_API const char* GetPluginType() { return "CorePlugin"; }
ORVANE_PLUGIN_API const char* GetPluginURL() { return ""; }

}  // extern "C"

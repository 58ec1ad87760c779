#pragma once
// UpdateService: the stand-in for the update and plug-in list servers (plain HTTP).

#include "common/RemoteService.h"

#include <mutex>
#include <string>

namespace Orvane {
namespace Services {

/// Serves the update packages (folders made by Orvane's PatchMaker) of the updates folder
/// as they lie: a GET of a path names the file below the folder (404 for anything else,
/// also a path that leads out of the folder). At PLUGIN_LIST_PATH it answers the plug-in
/// list: root "PluginList" with one "Plugin" element per package in the folder's "plugins"
/// sub-folder (by folder name), holding the child elements of that package manifest's Meta
/// element. Every request is appended to "update-requests.log" of the data folder as a line:
/// method, request target and status, separated by blanks.
class UpdateService : public RemoteService {
public:
    /// The path of the plug-in list.
    static const char* const PLUGIN_LIST_PATH;

    /// Serves `updatesFolder` (created when missing); logs into `dataFolder`.
    UpdateService(const std::string& updatesFolder, const std::string& dataFolder);

    /// Every path.
    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override;

private:
    ServiceReply answer(const ServiceRequest& request) const;
    std::string pluginList() const;
    void log(const ServiceRequest& request, int status);

    std::string _folder;
    std::string _log;
    std::mutex _logMutex;
};

}  // namespace Services
}  // namespace Orvane

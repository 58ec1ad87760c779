#pragma once
// UpdateManager: when the system and the plug-ins are checked for updates and how they are
// applied.

#include "orvane/runner/Manifest.h"
#include "orvane/runner/NetworkSwitch.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Patch {

/// The update policy over the system patcher: checks the program folder and the plug-ins of
/// the program's "plugins" folder, applies a system update (staged, then a restart is
/// requested) or a plug-in update (stopped, unloaded, patched, loaded and started again),
/// lists the installable plug-ins of a remote plug-in list, runs the plug-ins' manifest
/// actions of a moment and tells whether a path is a plug-in folder.
///
/// Owned by the local command service, which calls it on its own thread; updateAllPlugins
/// also runs on a pool thread (UpdatePluginActivity). The four flags are atomic; nothing
/// else is kept. Every loading, starting, stopping and unloading of a plug-in holds the
/// profile manager's session lock (never across a download or a pause).
class UpdateManager {
public:
    /// The pause after switching networking off before a plug-in is unloaded, in
    /// milliseconds (taken through Util::Sleeper).
    static const long NETWORK_PAUSE_MS = 2000;

    /// All flags false. `network` is the switch of peer networking (when null, the base
    /// class: the owner's network settings).
    explicit UpdateManager(std::shared_ptr<NetworkSwitch> network = nullptr);
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;
    virtual ~UpdateManager() = default;

    /// Set by the first check that finds a system update; never cleared.
    std::atomic<bool> systemUpdateAvailable;
    /// The remote system manifest's Critical, set with systemUpdateAvailable.
    std::atomic<bool> systemUpdateCritical;
    /// A plug-in update was found by the last pass (or a later check without applying).
    std::atomic<bool> pluginUpdateAvailable;
    /// A critical plug-in update was seen; never cleared.
    std::atomic<bool> pluginUpdateCritical;

    /// Checks the program folder (marker ".lastchecked" in `markerFolder`, the data root)
    /// unless an update was found already; with `apply` patches it and, on success, requests
    /// the application restart. False only when applying failed. Exceptions of the marker's
    /// file operations reach the caller.
    virtual bool checkSystemUpdates(const std::string& markerFolder, bool apply, bool force);
    /// Checks one plug-in folder against its manifest as the caller read and checked it
    /// (`local`, not read again); with `apply` patches it (the caller reads the patched
    /// manifest and loads it afterwards). False only when applying failed. Marker exceptions
    /// reach the caller.
    bool checkPlugin(const std::string& folder, const Plugin::Manifest& local, bool apply,
                     bool force);
    /// Records in the flags whether a plug-in of the program's plug-ins folder has an update;
    /// patches nothing. Never throws.
    virtual void checkPluginUpdates(bool force);
    /// Runs doPluginUpdate on every plug-in of the program's plug-ins folder, needed or not,
    /// then checkPluginUpdates(true). Never throws.
    void updateAllPlugins();
    /// Stops and unloads the plug-in of `key` when loaded (networking paused meanwhile),
    /// patches its folder, resumes it, loads, initialises and starts it; a failure after the
    /// patch leaves it unloaded and suspended. Only for a key checkPluginPath accepts (and
    /// whose folder is a plug-in folder). Never throws.
    bool doPluginUpdate(const std::string& key);
    /// Appends to `plugins` the plug-ins the list at `listURL` offers that are installed in
    /// neither plug-ins folder (names in any letter case) and meet this machine. Logs and
    /// returns what it has on any failure, such as a list longer than the setting
    /// "MaxPluginListBytes" (1 MiB by default).
    void getInstallablePlugins(std::string listURL,
                               std::vector<Plugin::Manifest::ManifestData>& plugins);
    /// Runs the manifest actions of `when` and `state` of every plug-in of the program's
    /// plug-ins folder in its folder. Never throws.
    virtual void processActions(const std::string& when, const std::string& state);
    /// True when the plug-in folder of `path` (the path itself when it is a folder, else its
    /// folder part) lies strictly below the program's plug-ins folder or, while a profile is
    /// logged in, the profile's; both in canonical form (no way out through ".." or links).
    bool checkPluginPath(const std::string& path);

private:
    /// Sets pluginUpdateAvailable, and pluginUpdateCritical from `remote` while it is false.
    void notePluginUpdate(const Plugin::Manifest& remote);
    /// The steps of doPluginUpdate after the path check; `folder` is set once known.
    bool updatePlugin(const std::string& key, std::string& folder);

    std::shared_ptr<NetworkSwitch> _network;
};

}  // namespace Patch
}  // namespace Orvane

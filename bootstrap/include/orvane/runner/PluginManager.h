#pragma once
// PluginManager: the registry of loaded plug-ins.

#include "orvane/runner/Loader.h"
#include "orvane/runner/Manifest.h"

#include <Poco/Mutex.h>

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Plugin {

/// Every loaded plug-in under the key its loader passed (the library path of a native
/// plug-in, the folder plus "/" of a web-only application plug-in), in byte order of the
/// keys (case-sensitive). Every load, init, start, stop and unload goes through here, and
/// the manifest's "load" and "unload" actions run around loads and unloads.
///
/// Two locks, neither re-entrant. The operations lock is held for the whole of every load,
/// init, start, stop and unload, the services' init, startup and shutdown and the manifest
/// actions included: operations run one at a time, and services and actions must not start
/// another. The registry lock guards the table only and is never held while a plug-in's code
/// runs: a query (from a web-server thread, say) is answered while a plug-in starts or stops,
/// so a service whose shutdown waits for a request in flight, or for the threads that serve
/// requests, is not held up by the request's own queries. A plug-in is listed once it has
/// loaded and is no longer listed once its unloading begins.
///
/// Lock order: the profile manager's session lock comes before the operations lock, which
/// comes before the profile lock (plug-ins read the profile as they start and stop), then
/// the registry lock (then the profile database, then the peer registry). Whoever loads,
/// starts, stops or unloads application plug-ins holds the session lock
/// (ProfileManager::sessionLock), and not the profile lock, around those calls; the log-in
/// and log-out processing takes it itself. Never take the session lock while holding either
/// of these, nor call these while holding the profile lock.
///
/// Keys that are not registered: the queries answer "" (some log an error), initPlugin and
/// startPlugin false, stopPlugin true.
class PluginManager {
public:
    PluginManager();
    /// Closes the manager (close()) unless that was done already.
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    /// Loads the native plug-in library at `path` (the key) with the libraries it needs from
    /// `folder`, running the "pre"/"load" and "post"/"load" actions of `folder`'s manifest
    /// ("manifest.xml" of the working folder when `folder` is empty) around it. False when
    /// the key is registered already or the load fails; `error` is emptied. Application
    /// plug-ins: hold the session lock around this call.
    bool loadPlugin(const std::string& path, const std::string& folder,
                    const std::vector<std::string>& sharedLibraries, std::string& error);
    /// The same for a web-only application plug-in (key: its folder plus "/").
    bool loadScriptPlugin(const std::string& path, const std::string& folder,
                          const std::vector<std::string>& sharedLibraries, std::string& error);
    /// loadPlugin and loadScriptPlugin with `folder`'s manifest as the caller read and checked
    /// it: its shared libraries and its "load" actions; the file is not read again, so what
    /// runs is what was checked.
    bool loadCheckedPlugin(const std::string& path, const std::string& folder,
                           const Manifest& manifest, std::string& error);
    bool loadCheckedScriptPlugin(const std::string& path, const std::string& folder,
                                 const Manifest& manifest, std::string& error);
    /// Unloads and forgets the plug-in (it must be stopped), with the "pre"/"unload" and
    /// "post"/"unload" actions of its folder's manifest around it. True once forgotten, also
    /// when the loader reported a failed unload; false for an unknown key. Application
    /// plug-ins: hold the session lock around this call.
    bool unloadPlugin(const std::string& path);
    /// True when the key is registered.
    bool isPluginLoaded(const std::string& path);
    /// Initialises the plug-in's services with the folder part of the key ("/p/sync/" for
    /// "/p/sync/sync.so", "" for "core.so"). The plug-in must not be started.
    bool initPlugin(const std::string& path);
    /// Starts the plug-in's services. Application plug-ins: hold the session lock
    /// around this call.
    bool startPlugin(const std::string& path);
    /// Stops the plug-in's services (it stays registered). True also for an unknown key.
    /// Application plug-ins: hold the session lock around this call.
    bool stopPlugin(const std::string& path);

    std::string getPluginName(const std::string& path);
    std::string getPluginDescription(const std::string& path);
    std::string getPluginVersion(const std::string& path);
    std::string getPluginType(const std::string& path);
    std::string getPluginURL(const std::string& path);
    std::string getPluginAuthentication(const std::string& path);
    /// Replaces `names` with the plug-in's service names; leaves it as it was for an unknown
    /// key.
    void getServiceNames(const std::string& path, std::vector<std::string>& names);

    /// What destroying the manager does, at the moment the process's teardown chooses (the
    /// runner's shutdown, before the services, managers and dispatchers that plug-ins use are
    /// shut down; see AppRunner::shutdown). Forgets every plug-in, the application plug-ins
    /// first and then the system plug-ins whose services they use; each loader stops its
    /// plug-in when started, shuts down the services that a failed start left running (their
    /// threads are joined) and unloads it. No manifest action runs. From then on the manager
    /// loads nothing (the loads return false), so that no plug-in runs past the teardown; the
    /// queries answer as for an empty registry. Hold the session lock around this call.
    void close();

    /// Appends every key (not emptying `list` first).
    void getPluginList(std::vector<std::string>& list);
    /// Appends the keys of the "ApplicationPlugin" plug-ins (not emptying `list` first).
    void getApplicationPluginList(std::vector<std::string>& list);
    /// True when a registered plug-in has exactly this name.
    bool isPluginNameLoaded(const std::string& name);
    /// The folder the web server serves the started plug-in `name` from: the folder part of
    /// its key, ending in "/" (for a web-only plug-in, the folder above its own). "" when no
    /// started plug-in has that name.
    std::string getPluginPathForVFS(const std::string& name);
    /// The XML the web interface reads to list the started application plug-ins: root
    /// "launchableplugins", a "meta" element, then one "plugin" element per started
    /// application plug-in in key order (name, displayname, url, pluginpath, pluginbasepath,
    /// plugindescription), every text escaped; no declaration, no white space.
    std::string getPluginLaunchList();

private:
    /// What the launch list takes from a plug-in's manifest, with the identity of the file
    /// and the verification key it was read with.
    struct LaunchManifest {
        std::string fileIdentity;
        std::string key;
        bool loaded = false;
        std::string displayName;
        std::string description;
    };

    /// `manifest`: the folder's manifest already read, or null to read it here.
    bool loadWith(const LoaderPtr& loader, const std::string& path, const std::string& folder,
                  const std::vector<std::string>& sharedLibraries, const Manifest* manifest,
                  std::string& error);
    /// The loader of a key, or null. Call with the registry lock held.
    LoaderPtr find(const std::string& path) const;
    /// find under the registry lock.
    LoaderPtr registered(const std::string& path);
    /// isPluginNameLoaded without taking the registry lock.
    bool isNameRegistered(const std::string& name) const;

    /// The launch list's reading of the manifest at `path`: read again only when the file
    /// (device, inode, size, modification time) or the verification key changed since the
    /// last launch list. Call with the registry lock held.
    const LaunchManifest& launchManifest(const std::string& path,
                                         std::map<std::string, LaunchManifest>& fresh);

    /// The operations lock: one load, init, start, stop or unload at a time.
    Poco::FastMutex m_operationMutex;
    /// Set by close(), under the operations lock: no load is made afterwards.
    bool m_closed = false;
    /// The registry lock: the table and the launch list's manifests.
    Poco::FastMutex m_mutex;
    std::map<std::string, LoaderPtr> m_plugins;
    /// The manifests read by the last launch list, by path.
    std::map<std::string, LaunchManifest> m_launchManifests;
};

}  // namespace Plugin
}  // namespace Orvane

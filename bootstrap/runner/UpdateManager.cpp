/*
 * Finds and applies updates for the core program and its plug-ins, lists plug-ins that can be
 * installed, and runs manifest actions. The checks ask SystemPatcher whether a patch is due and
 * keep the answer in the available and critical flags. Runs over the plug-ins go through
 * walkPlugins, which hands one folder at a time to a callback. updateAllPlugins sends the visited
 * folders through doPluginUpdate, where updatePlugin stops, unloads, patches, loads, inits and
 * starts in that order, and then checks once more.
 */
#include "orvane/runner/UpdateManager.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/Sleeper.h"
#include "runner/ActivityEntry.h"
#include "runner/HttpGet.h"
#include "runner/PluginFolders.h"
#include "runner/PluginListReader.h"
#include "runner/SessionLock.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <functional>
#include <istream>

namespace Orvane {
namespace Patch {

namespace {

/// The largest plug-in list taken unless the setting "MaxPluginListBytes" says otherwise.
const std::size_t DEFAULT_PLUGIN_LIST_LIMIT = 1024 * 1024;
const long PLUGIN_LIST_TIMEOUT_SECONDS = 10;

Poco::Logger& root() { return Poco::Logger::root(); }
Poco::Logger& updateLogger() { return Poco::Logger::get("UpdateManager"); }

const std::string pathSeparator(1, Poco::Path::separator());

/// Calls `visit` with each sub-folder of the program's plug-ins folder that is a plug-in
/// (not a dot folder, not partly installed), logging the walk as the checks do with the
/// prefix "------------- Patcher: " (processActions: "------------- ProcessActions: ").
/// Exceptions of one entry, and of the walk, are logged with `method`'s name.
void walkPlugins(const std::string& method, const std::string& prefix,
                 const std::function<void(const std::string& path, const std::string& name)>& visit)
{
    // The level of the dot-folder notice hangs on this text: a prefix containing "ProcessActions"
    // logs it as trace, another prefix as information.
    const bool actions = prefix.find("ProcessActions") != std::string::npos;
    // processActions traces what the checks report at information level.
    auto notice = [actions](const std::string& text) {
        if (actions)
            root().trace(text);
        else
            root().information(text);
    };
    try {
        Poco::File folder(programPluginsFolder());
        if (!folder.exists() || !folder.isDirectory()) return;
        SystemPatcher patcher;
        for (Poco::DirectoryIterator entry(folder), end; entry != end; ++entry) {
            const std::string path = entry.path().toString();
            // This inner try keeps a failure with its own entry: what visit throws is logged and
            // the loop goes on to the next folder. An exception from advancing the iterator lands
            // in the outer handlers and ends the walk.
            try {
                if (!entry->isDirectory()) continue;
                root().trace(prefix + "Processing: " + path);
                if (!entry.name().empty() && entry.name()[0] == '.') {
                    notice(prefix + "Completed: Skipping Invalid Path : " + path);
                    continue;
                }
                if (patcher.isPluginPartlyInstalled(path)) {
                    root().information(prefix +
                                       "Completed: Skipping Partly Installed Plugin : " + path);
                    continue;
                }
                visit(path, entry.name());
            } catch (const Poco::Exception& e) {
                root().error(method + " - Caught unhandled Poco exception [" + e.displayText() +
                             "]");
            } catch (...) {
                root().error(method + " - Caught unknown exception ");
            }
        }
    } catch (const Poco::Exception& e) {
        root().error(method + " - Caught unhandled Poco exception [" + e.displayText() + "]");
    } catch (...) {
        root().error(method + " - Caught unknown exception ");
    }
}

/// True when an owner of the data managers is registered and a profile is logged in.
bool profileLoggedIn()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner && owner->getProfileManager()->isProfileLoggedIn();
}

std::string translate(const std::string& text) { return Orvane::PoManager()->getTranslation(text); }

}  // namespace

// A null switch is replaced by a new NetworkSwitch, so updatePlugin can use _network without a
// null test.
UpdateManager::UpdateManager(std::shared_ptr<NetworkSwitch> network)
    : systemUpdateAvailable(false),
      systemUpdateCritical(false),
      pluginUpdateAvailable(false),
      pluginUpdateCritical(false),
      _network(network ? network : std::make_shared<NetworkSwitch>())
{
}

// Critical is sticky: once one manifest has set it, later ones leave it alone. A critical manifest
// followed by an ordinary one leaves both flags true.
void UpdateManager::notePluginUpdate(const Plugin::Manifest& remote)
{
    if (!pluginUpdateCritical) pluginUpdateCritical = remote.getMetaData().Critical;
    pluginUpdateAvailable = true;
}

// Works in two stages joined by systemUpdateAvailable. Once a check has set that flag, later calls
// do not ask needsPatch again, so a call with apply false followed by one with apply true goes
// straight to the patch. False means that startPatch failed; finding no update returns true.
bool UpdateManager::checkSystemUpdates(const std::string& markerFolder, bool apply, bool force)
{
    SystemPatcher patcher;
    if (!systemUpdateAvailable) {
        Plugin::Manifest remote;
        // An empty path and a final true select the core program; the plug-in calls pass a folder
        // and false.
        if (patcher.needsPatch("", markerFolder, remote, force, true)) {
            root().information("**** Patcher: Orvane Core needs update ****");
            systemUpdateCritical = remote.getMetaData().Critical;
            systemUpdateAvailable = true;
        }
    }
    if (systemUpdateAvailable && apply) {
        root().information("Patcher: Orvane patch started ");
        Poco::Event cancel;
        if (!patcher.startPatch("", markerFolder, cancel, true)) return false;
        root().information("**** Patcher: Requesting Orvane Restart *****");
        // This only stores a flag: the method returns normally, and the restart waits for code
        // that reads the flag.
        Orvane::RequestApplicationRestart(true);
        return true;
    }
    return true;
}

// Checks one plug-in against a manifest the caller has already loaded. With apply true it patches
// at once and leaves the update flags alone; with apply false it only records the find. Stopping,
// unloading and reloading are left to updatePlugin. False means a failed patch.
bool UpdateManager::checkPlugin(const std::string& folder, const Plugin::Manifest& local,
                                bool apply, bool force)
{
    SystemPatcher patcher;
    Plugin::Manifest remote;
    if (!patcher.needsPatch(folder, folder, local, remote, force, false)) return true;
    root().information("**** Patcher: " + std::string(" Plugin ") + folder +
                       " needs to be updated ****");
    if (apply) {
        root().information("Patcher: " + std::string(" Starting update for Plugin ") + folder);
        Poco::Event cancel;
        if (!patcher.startPatch(folder, folder, cancel, false)) {
            root().error("Patcher: Plugin " + folder + " failed Patch ");
            return false;
        }
    } else {
        notePluginUpdate(remote);
    }
    return true;
}

void UpdateManager::checkPluginUpdates(bool force)
{
    static const std::string method = "Orvane::Patch::UpdateManager::checkPluginUpdates";
    // Cleared before the walk, so that the flag tells what this walk found and not an earlier one.
    pluginUpdateAvailable = false;
    walkPlugins(method, "------------- Patcher: ",
                [this, force](const std::string& path, const std::string&) {
        Plugin::Manifest local;
        if (!local.loadData(path + pathSeparator + "manifest.xml", false)) {
            root().information(
                "------------- Patcher: Completed: Skipping Bad Manifest in Path : " + path);
            return;
        }
        SystemPatcher patcher;
        Plugin::Manifest remote;
        if (patcher.needsPatch(path, path, remote, force, false)) {
            notePluginUpdate(remote);
            root().trace("Plugin: " + path + " needs patch " + "true");
        }
        root().information("------------- Patcher: Completed: Processing Path : " + path);
    });
}

// Puts each visited folder with a loadable manifest through doPluginUpdate, even when needsPatch
// says no. A failed update is logged there and returns normally, so the walk goes on with the next
// plug-in.
void UpdateManager::updateAllPlugins()
{
    static const std::string method = "Orvane::Patch::UpdateManager::updateAllPlugins";
    pluginUpdateAvailable = false;
    walkPlugins(method, "------------- Patcher: ",
                [this](const std::string& path, const std::string& name) {
        const std::string folder = path + pathSeparator;
        // The library must bear the folder's name to be found: a folder "demo" and the suffix
        // ".so" give demo/demo.so.
        const std::string library = folder + name + Poco::SharedLibrary::suffix();
        Plugin::Manifest local;
        if (!local.loadData(folder + "manifest.xml", false)) {
            root().information(
                "------------- Patcher: Completed: Skipping Bad Manifest in Path : " + folder);
            return;
        }
        SystemPatcher patcher;
        Plugin::Manifest remote;
        if (patcher.needsPatch(folder, folder, remote, true, false)) {
            notePluginUpdate(remote);
            root().trace("Plugin: " + folder + " needs patch " + "true");
        } else {
            root().information("------------- Patcher: Doesn't need Patch, but still processing "
                               "plugin : " +
                               folder);
        }
        // The key picks the kind of plug-in: the library path when that file exists, otherwise the
        // folder itself, which updatePlugin takes as a web-only plug-in.
        doPluginUpdate(Poco::File(library).exists() ? library : folder);
        root().information("------------- Patcher: Completed: Processing Path : " + folder);
    });
    root().information(
        "------------- Patcher: Finished Applying Updates : Now Checking for Any Other Updates");
    // This second walk clears pluginUpdateAvailable first, so the flag left behind shows what is
    // still due after the updates.
    checkPluginUpdates(true);
    root().information("------------- Patcher: Finished Checking Updates");
}

bool UpdateManager::doPluginUpdate(const std::string& key)
{
    // Starts empty and is filled by updatePlugin through its reference, so the code after the
    // handlers can tell whether the exception came late enough for there to be a folder to
    // suspend. A plain false from updatePlugin returns inside the try and does not reach that
    // code.
    std::string folder;
    try {
        if (!checkPluginPath(key)) {
            updateLogger().error("Invalid Path : " + key);
            return false;
        }
        return updatePlugin(key, folder);
    } catch (const Poco::Exception& e) {
        updateLogger().error("Plugin " + key + " failed Update. Exception: " + e.displayText());
    } catch (...) {
        updateLogger().error("Plugin " + key + " failed Update. Unknown Exception");
    }
    if (!folder.empty()) SystemPatcher().suspendPlugin(folder);
    return false;
}

// The stop and unload steps run only for a plug-in that is loaded. SessionLock is taken for the
// stop, for the unload and for the final start-up, but is not held during the network pause or the
// patch. The result is true only after load, init and start have all succeeded.
bool UpdateManager::updatePlugin(const std::string& key, std::string& folder)
{
    folder = pluginFolderOf(key);
    const bool script = folder == key;  // the key names the folder: a web-only plug-in
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    SystemPatcher patcher;

    bool loaded = false;
    {
        SessionLock lock;
        loaded = plugins->isPluginLoaded(key);
        if (loaded && !plugins->stopPlugin(key)) {
            updateLogger().error("Unable to stop the plugin for update: " + key);
            return false;
        }
    }
    if (loaded) {
        bool disabled = false;
        // Only a network that this call switched off is switched on again below; one that was
        // already off stays off.
        if (_network->networkEnable()) {
            _network->networkEnable(false);
            disabled = true;
            Util::Sleeper::sleep(NETWORK_PAUSE_MS);
        }
        bool unloaded = false;
        {
            SessionLock lock;
            unloaded = plugins->unloadPlugin(key);
        }
        // The network comes back before the result is looked at, so the return for a failed unload
        // does not leave it switched off.
        if (disabled) _network->networkEnable(true);
        if (!unloaded) {
            updateLogger().error("Unable to unload the plugin for update: " + key);
            return false;
        }
    }

    Poco::Event cancel;
    if (!patcher.startPatch(folder, folder, cancel, false)) {
        updateLogger().error("Failed Patch " + folder);
        return false;
    }
    std::string manifestPath;
    Util::addEndingSeparator(folder, manifestPath);
    manifestPath += "manifest.xml";
    // Loaded after the patch, so the shared library list and the version in the activity entry
    // come from the patched folder.
    Plugin::Manifest manifest;
    if (!manifest.loadData(manifestPath, false)) {
        updateLogger().error("Plugin " + key + " is missing a manifest. Failed StartPlugin Update");
        return false;
    }
    if (patcher.isPluginSuspended(folder)) patcher.resumePlugin(folder);

    // Held until the method returns, so that login check, load, init and start form one step.
    // Releasing it in between would let a log-out slip in after the check.
    SessionLock lock;
    // A log-out that came first has unloaded the application plug-ins; none may come back.
    if (!profileLoggedIn()) {
        updateLogger().error("Plugin " + key +
                             " not loaded after its update: no profile logged in");
        return false;
    }
    std::string error;
    const bool started =
        script ? plugins->loadScriptPlugin(folder, folder, manifest.getSharedLibraryList(), error)
               : plugins->loadPlugin(key, folder, manifest.getSharedLibraryList(), error);
    if (!started) {
        const std::string text = "Failed to load plugin: " + (script ? folder : key);
        root().trace(text);
        addActivity(Data::Activity::LEVEL_WARNING, Data::Activity::SOURCE_PLUGIN, text);
        patcher.suspendPlugin(folder);
        return false;
    }
    // The first pass inits and the second starts; success continues the loop, so start is tried
    // only after a good init. A failure in either pass unloads the plug-in and then suspends its
    // folder.
    for (const bool init : {true, false}) {
        if (init ? plugins->initPlugin(key) : plugins->startPlugin(key)) continue;
        const std::string text =
            std::string(init ? "Failed to init plugin: " : "Failed to start plugin: ") + key;
        root().trace(text);
        addActivity(Data::Activity::LEVEL_WARNING, Data::Activity::SOURCE_PLUGIN, text);
        plugins->unloadPlugin(key);
        patcher.suspendPlugin(folder);
        return false;
    }
    addActivity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_PLUGIN,
                plugins->getPluginName(key) +
                    " application updated to version: " + manifest.getMetaData().Version);
    return true;
}

// Appends to plugins without clearing it, so the caller's earlier entries stay. An offer is added
// only when it is installed in neither plug-in folder and meets its manifest's requirements. An
// empty URL or a reply other than 200 adds nothing, and Poco exceptions are logged, not passed on.
void UpdateManager::getInstallablePlugins(std::string listURL,
                                          std::vector<Plugin::Manifest::ManifestData>& plugins)
{
    if (listURL.empty()) return;
    try {
        const Poco::URI uri(listURL);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPResponse response;
        std::istream& body =
            sendGet(session, requestPathOf(uri), PLUGIN_LIST_TIMEOUT_SECONDS, response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            updateLogger().error("UpdateManager: getInstallablePlugins " + listURL);
            return;
        }
        const std::string text = Util::readReplyBody(
            body, response, Util::replyLimit("MaxPluginListBytes", DEFAULT_PLUGIN_LIST_LIMIT));

        // Parsed into a list of its own, so that a failed read leaves the caller's vector
        // untouched.
        std::vector<Plugin::Manifest::ManifestData> offered;
        if (!PluginListReader::read(text, translate, offered)) {
            updateLogger().error("getInstallablePlugins: Unable to parse Plugin List XML");
            return;
        }
        SystemPatcher patcher;
        for (const Plugin::Manifest::ManifestData& data : offered) {
            if (patcher.isPluginInstalled(programPluginsFolder(), data.Name)) continue;
            const std::string profileFolder = profilePluginsFolder();
            if (!profileFolder.empty() && patcher.isPluginInstalled(profileFolder, data.Name))
                continue;
            Plugin::Manifest manifest(data);
            if (manifest.checkManifestRequirements(true)) plugins.push_back(data);
        }
    } catch (const Poco::Exception& e) {
        updateLogger().error("getInstallablePlugins: Exception: " + e.displayText());
    }
}

// Hands when and state to the manifest of each visited plug-in. Failed actions are only traced,
// and the walk goes on.
void UpdateManager::processActions(const std::string& when, const std::string& state)
{
    static const std::string method = "Orvane::Patch::UpdateManager::processActions";
    root().trace("~~~~~~~~~~~~~ START PROCESS ACTIONS : " + when + " = " + state);
    walkPlugins(method, "------------- ProcessActions: ",
                [&when, &state](const std::string& path, const std::string&) {
        Plugin::Manifest manifest;
        if (!manifest.loadData(path + pathSeparator + "manifest.xml", false)) {
            root().trace("------------- ProcessActions: Completed: Skipping Bad Manifest in "
                         "Path : " +
                         path);
            return;
        }
        if (!manifest.processActions(when, state, path))
            root().trace("------------- ProcessActions: Failed Running Actions for "
                         "Path : " +
                         path);
        root().trace("------------- ProcessActions: Completed: Processing Path : " + path);
    });
    root().trace("~~~~~~~~~~~~~ END PROCESS ACTIONS : " + when + " = " + state);
}

// Reduces the key to its folder first, so that a library path and a folder path meet the same
// test.
bool UpdateManager::checkPluginPath(const std::string& path)
{
    return isPluginFolder(pluginFolderOf(path));
}

}  // namespace Patch
}  // namespace Orvane

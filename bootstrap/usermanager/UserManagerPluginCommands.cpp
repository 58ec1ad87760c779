// The owner's plug-in commands: one plug-in suspended, resumed or deleted, every suspended
// plug-in of the program's folder resumed, the list pass behind "getpluginlist", and the
// storage events that take every application plug-in out of service.
//
// Whoever loads, starts, stops or unloads a plug-in holds the profile manager's session lock
// first (one such change at a time, none during a log-in or a log-out), never across the
// network pause, and loads nothing once no profile is logged in.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "PluginCommandSupport.h"
#include "orvane/activity/InterruptibleActivity.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/runner/UpdatePluginActivity.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/Sleeper.h"
#include "runner/PluginFolders.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/SharedLibrary.h>

#include <exception>
#include <ostream>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;
using namespace PluginCommandSupport;

namespace {

// Sent back by the resume command only when the loader fails without leaving an error text of its
// own.
const char* const kLoadFailed =
    "Failed loading Application: The application could be incompatible. Check if there is a "
    "newer version.";

/// True when something lies at `path`.
bool exists(const std::string& path)
{
    // Poco does not accept an empty path in this test, so emptiness is ruled out first.
    try {
        return !path.empty() && Poco::File(path).exists();
    } catch (const Poco::Exception&) {
        // A path that cannot be examined, for want of rights for example, counts as absent, so
        // callers need no try block for it.
        return false;
    }
}

/// The folder `folder` + "manifest.xml" (one separator between them).
std::string manifestIn(const std::string& folder) { return withSeparator(folder) + "manifest.xml"; }

/// The value of the form's "plugin", sanitised, or false when the form lacks it.
bool pluginParameter(const Poco::Net::HTMLForm& form, std::string& key)
{
    // A missing field leaves `key` as the caller set it, while a field that is present but empty
    // still returns true.
    if (!form.has("plugin")) return false;
    key = sanitized(form.get("plugin"));
    return true;
}

/// Switches peer networking off for the pause before an unload, and on again when it goes.
class NetworkPause {
public:
    // Blocks the calling thread for the length of the pause, so it has to be made while the
    // session lock is not held.
    NetworkPause(Data::NetworkManager& network, bool wanted) : _network(network)
    {
        // When networking is already off, `_disabled` stays false and end() does nothing, so a
        // network that was off before the unload is still off after it.
        if (!wanted || !_network.networkEnable()) return;
        _network.networkEnable(false);
        _disabled = true;
        Util::Sleeper::sleep(kNetworkPauseMs);
    }
    // Covers each way out of the enclosing block, an exception included; after an explicit end()
    // it changes nothing.
    ~NetworkPause() { end(); }
    // A copy would carry the same flag and switch networking on a second time, perhaps while
    // another pause still needs it off.
    NetworkPause(const NetworkPause&) = delete;
    NetworkPause& operator=(const NetworkPause&) = delete;
    /// Networking on again, when this pause switched it off.
    void end()
    {
        if (_disabled) _network.networkEnable(true);
        // Clearing the flag makes a second call harmless: onDeletePlugin calls end() before its
        // failure reply, and the destructor calls it again.
        _disabled = false;
    }

private:
    Data::NetworkManager& _network;
    // True only between this object's own switch-off and end().
    bool _disabled = false;
};

/// The keys of the registered application plug-ins, in ascending order.
std::vector<std::string> applicationPlugins(Plugin::PluginManager& plugins)
{
    // The keys are collected into a separate vector, so a caller can unload plug-ins while it
    // walks the result.
    std::vector<std::string> keys, application;
    plugins.getPluginList(keys);
    for (const std::string& key : keys)
        if (plugins.getPluginType(key) == kApplicationPlugin) application.push_back(key);
    return application;
}

}  // namespace

// No update object at all counts as no update running. The answer is a snapshot of the moment of
// the call.
bool UserManager::pluginUpdateRunning() const
{
    return _pluginUpdate && _pluginUpdate->activity().isRunning();
}

// True means that `message` has already been answered with `reply`, so the caller must return
// without sending another. False means that nothing was sent and the command may go on.
bool UserManager::refusedWhileUpdating(const Data::MessagePtr& message, const std::string& type,
                                       const std::string& key, const std::string& reply)
{
    if (!pluginUpdateRunning()) return false;
    // An update concerns the program's plug-ins folder only, so a key whose folder lies elsewhere,
    // such as in a profile's own plug-ins, passes. An empty key stands for the whole folder and is
    // refused during any update.
    if (!key.empty() &&
        !Util::isPathInside(Patch::pluginFolderOf(key), Patch::programPluginsFolder()))
        return false;
    logger().information("Plugin update in progress, refusing " + type +
                         (key.empty() ? std::string() : " " + key));
    sendSyncResponse(message, reply);
    return true;
}

// The shared opening of suspend, resume and delete. True leaves a checked, existing path in `key`;
// false means that the failure reply has gone out and the caller just returns. `type` names the
// command in the reply, while `action` is only for the log.
bool UserManager::acceptedPluginKey(Data::MessagePtr& message, const std::string& type,
                                    const std::string& action, std::string& key)
{
    const std::string failed = result(type, 0, std::string());
    Poco::Net::HTMLForm form;
    readForm(message, form);
    if (!pluginParameter(form, key)) {
        sendSyncResponse(message, failed);
        return false;
    }
    if (refusedWhileUpdating(message, type, key, failed)) return false;
    // The path rule comes before the existence test, so exists() is asked only about keys that
    // passed it.
    if (!_updates->checkPluginPath(key)) {
        logger().error("Invalid Path : " + key);
        sendSyncResponse(message, failed);
        return false;
    }
    logger().information(action + " plugin " + key);
    // A key is a path on disk, the library file of a native plug-in or the folder of a script one,
    // so one test serves both kinds.
    if (!exists(key)) {
        logger().error("Invalid Path : " + key);
        sendSyncResponse(message, failed);
        return false;
    }
    return true;
}

// Loads, initialises and starts one plug-in whose suspend mark the caller has already removed.
// When one of these three steps fails, the mark is set again, after an unload if the load had
// succeeded. `error` gets a text for a failed load and is empty after a failed init or start. With
// `script` set, `folder` is the same text as `key`.
bool UserManager::startResumedPlugin(const std::string& key, const std::string& folder, bool script,
                                     std::string& error)
{
    Poco::Logger& root = Poco::Logger::root();
    Plugin::Manifest manifest;
    // The manifest supplies the list of shared libraries that both loaders need, so it is read
    // before the lock is taken and before anything is loaded.
    if (!manifest.loadData(manifestIn(folder), false)) {
        logger().error("Plugin " + key + " is missing a manifest. Failed Resume");
        return false;
    }
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    Patch::SystemPatcher patcher;
    // Held until the method returns, so load, init and start form one change and no log-out can
    // come between them. The caller must not depend on networking being paused here, as a load
    // needs no pause.
    Data::ProfileManager::Lock lock = _profiles->sessionLock();
    // A log-out that came first has unloaded the others; this one must not outlive it.
    if (!_profiles->isProfileLoggedIn()) return false;
    const bool loaded =
        script ? plugins->loadScriptPlugin(key, key, manifest.getSharedLibraryList(), error)
               : plugins->loadPlugin(key, folder, manifest.getSharedLibraryList(), error);
    if (!loaded) {
        root.trace("Failed to load plugin.." + key);
        recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                       Data::Activity::SOURCE_PLUGIN, "Failed to load App: " + key);
        // The mark returns, so the plug-in is listed as suspended and the owner can try to resume
        // it again.
        patcher.suspendPlugin(folder);
        // A text from the loader is more exact and is kept; the general one only fills the gap.
        if (error.empty()) error = kLoadFailed;
        return false;
    }
    // Drops whatever the loader may have written during a successful load, so that a later failure
    // does not report it as its cause.
    error.clear();
    if (!plugins->initPlugin(key)) {
        root.trace("Failed to init plugin.." + key);
        recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                       Data::Activity::SOURCE_PLUGIN, "Failed to load App: " + key);
        // The plug-in is loaded by now although it never started, so it is taken out of the
        // manager before its folder is marked as suspended.
        plugins->unloadPlugin(key);
        patcher.suspendPlugin(folder);
        return false;
    }
    if (!plugins->startPlugin(key)) {
        root.trace("Failed to start plugin..");
        recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                       Data::Activity::SOURCE_PLUGIN, "Failed to load plugin: " + key);
        plugins->unloadPlugin(key);
        patcher.suspendPlugin(folder);
        return false;
    }
    recordActivity(_activities.get(), Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_PLUGIN,
                   plugins->getPluginName(key) + " App Activated");
    return true;
}

// Works in three steps: stop under the lock, unload under the lock again with networking paused in
// between, then mark the folder. A failed unload is only logged and the mark is still set, so the
// reply depends on the mark alone.
void UserManager::onSuspendPlugin(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSuspendPlugin")) return;
    std::string key;
    if (!acceptedPluginKey(message, "suspendplugin", "Suspend", key)) return;
    const std::string failed = result("suspendplugin", 0, std::string());
    const std::string folder = Patch::pluginFolderOf(key);
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::string name;
    {
        Data::ProfileManager::Lock lock = _profiles->sessionLock();
        // The name is read while the plug-in is still registered, because the activity entry that
        // uses it is written after the unload.
        name = plugins->getPluginName(key);
        plugins->stopPlugin(key);
    }
    {
        // The pause is asked for whatever the kind of plug-in. Its sleep falls between the two
        // locked blocks, so log-ins and log-outs are not held up by it, and networking is back on
        // when this block ends, before the folder is marked.
        NetworkPause pause(*_network, true);
        bool unloaded = false;
        {
            // Taken anew, since the lock of the stop was given back before the pause.
            Data::ProfileManager::Lock lock = _profiles->sessionLock();
            unloaded = plugins->unloadPlugin(key);
        }
        if (!unloaded) logger().error("Unable to unload the plugin for suspend");
    }
    if (!Patch::SystemPatcher().suspendPlugin(folder)) {
        logger().error("Unable to set suspend flag for the plugin");
        sendSyncResponse(message, failed);
        return;
    }
    recordActivity(_activities.get(), Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_PLUGIN,
                   name + " App Suspended");
    sendSyncResponse(message, result("suspendplugin", 1, std::string()));
}

// Removes the suspend mark and leaves the loading to startResumedPlugin. The reply carries the
// load error, if there is one, as its message.
void UserManager::onResumePlugin(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onResumePlugin")) return;
    std::string key;
    if (!acceptedPluginKey(message, "resumeplugin", "resume", key)) return;
    const std::string failed = result("resumeplugin", 0, std::string());
    const std::string folder = Patch::pluginFolderOf(key);
    // For a script plug-in the key is the folder itself. The key of a native one is a library
    // inside the folder, such as demo/demo.so in the folder demo on Linux, so the two texts
    // differ.
    const bool script = folder == key;
    // The mark goes before the load is tried; startResumedPlugin sets it again when the load, the
    // init or the start fails.
    if (!Patch::SystemPatcher().resumePlugin(folder)) {
        logger().error("Unable to set resume flag for the plugin" + folder);
        sendSyncResponse(message, failed);
        return;
    }
    if (Orvane::PluginManager()->isPluginLoaded(key)) {
        logger().error("Unable to resume, because plugin is already loaded");
        sendSyncResponse(message, failed);
        return;
    }
    std::string error;
    if (!startResumedPlugin(key, folder, script, error)) {
        // The text becomes part of an XML reply and has to be encoded first. After a failed init
        // or start it is empty, and the result 0 alone tells of the failure.
        sendSyncResponse(message, result("resumeplugin", 0, Util::EncodeString(error)));
        return;
    }
    sendSyncResponse(message, result("resumeplugin", 1, std::string()));
}

// Walks the program's plug-ins folder and tries each suspended plug-in by itself. Past the gate
// and the update check the reply is result 1 whatever happened to single plug-ins: their failures
// show only in the log and in the activities.
void UserManager::onResumeAllPlugins(const void*, Data::MessagePtr& message)
{
    static const char* const kHandler = "onResumeAllPlugins";
    if (!passesGate(message, kHandler)) return;
    // The empty key makes any running update refuse the command, since it would touch the whole
    // folder.
    if (refusedWhileUpdating(message, "resumeallplugins", std::string(),
                             result("resumeallplugins", 0, std::string())))
        return;
    Poco::Logger& root = Poco::Logger::root();
    const std::string method = qualified(kHandler);
    auto logPocoLine = [&](const std::string& text) {
        root.error(method + " - Caught unhandled Poco exception [" + text + "]");
    };
    try {
        const std::string pluginsFolder = Patch::programPluginsFolder();
        Poco::File directory(pluginsFolder);
        // A missing folder is no error: there is nothing to resume, and the reply is still 1.
        if (directory.exists() && directory.isDirectory()) {
            Patch::SystemPatcher patcher;
            for (Poco::DirectoryIterator it(pluginsFolder), end; it != end; ++it) {
                const std::string path = it.path().toString();
                // Decides whether the closing log line is written. It turns false only when a
                // resume was tried and failed; a folder that is skipped, not suspended or ended by
                // an exception still gets the line.
                bool closing = true;
                // One try block for each folder, so an exception in one plug-in is logged and the
                // walk goes on with the next.
                try {
                    if (it->isDirectory()) {
                        root.information("------------- onResumeAllPlugins: Processing Plugin : " +
                                         path);
                        // The library bears the name of its folder: the folder demo is expected to
                        // hold demo.so on Linux.
                        const std::string library = path + separator() + it.name() +
                                                    Poco::SharedLibrary::suffix();
                        Plugin::Manifest manifest;
                        // Asked before the manifest is read, because a half-installed folder may
                        // well lack one and is to be deleted rather than ignored. The manifest and
                        // its requirements come next, and only a plug-in that passes them is asked
                        // for its suspend mark.
                        if (patcher.isPluginPartlyInstalled(path)) {
                            root.information("onResumeAllPlugins: Plugin " + path +
                                             " is partly installed, deleting");
                            if (!patcher.deletePlugin(path))
                                root.error("Failed to clean up plugin dir " + path);
                        } else if (!manifest.loadData(manifestIn(path), false)) {
                            root.error("Plugin " + path +
                                       " is missing a manifest or has bad manifest data. "
                                       "Ignoring");
                        } else if (!manifest.checkManifestRequirements(true)) {
                            root.error("Plugin Manifest " + path +
                                       " doesn't meet system requirements. Ignoring");
                        } else if (patcher.isPluginSuspended(path)) {
                            if (!patcher.resumePlugin(path)) {
                                root.trace("Failed to resume app.." + library);
                                recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                                               Data::Activity::SOURCE_PLUGIN,
                                               "Failed to resume app: " + library);
                                patcher.suspendPlugin(path);
                                closing = false;
                            } else {
                                // Without a library file the plug-in counts as a script one, and
                                // its key is the folder with a separator at its end, the same form
                                // that the list pass builds.
                                const bool script = !exists(library);
                                const std::string key = script ? path + separator() : library;
                                std::string error;
                                // A script plug-in passes its key as the folder too, as
                                // startResumedPlugin expects; a native one passes the bare folder
                                // path.
                                closing =
                                    startResumedPlugin(key, script ? key : path, script, error);
                            }
                        }
                    }
                } catch (const Poco::Exception& e) {
                    logPocoLine(e.message());
                } catch (...) {
                    root.error(method + " - Caught unknown exception ");
                }
                if (closing)
                    root.information(
                        "------------- onResumeAllPlugins: Completed Processing Plugin : " + path);
            }
        }
    } catch (const Poco::Exception& e) {
        logPocoLine(e.message());
    } catch (const std::exception& e) {
        root.error(method + " - Caught unhandled std exception [" + e.what() + "]");
    } catch (...) {
        root.error(method + " - Caught unknown exception ");
    }
    sendSyncResponse(message, result("resumeallplugins", 1, std::string()));
}

// Runs the uninstall actions, then stops, unloads, marks and finally deletes the plug-in. Unlike
// suspend, it gives up when the unload fails, so the files of a plug-in that is still loaded are
// not removed.
void UserManager::onDeletePlugin(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDeletePlugin")) return;
    std::string key;
    if (!acceptedPluginKey(message, "deleteplugin", "Delete", key)) return;
    const std::string failed = result("deleteplugin", 0, std::string());
    const std::string folder = Patch::pluginFolderOf(key);
    const bool script = folder == key;
    std::string name;
    Plugin::Manifest manifest;
    // The second place is tried only when the first gives no usable manifest. A plug-in with
    // neither is still deleted, just without its uninstall actions.
    if (manifest.loadData(manifestIn(folder), false) ||
        manifest.loadData(key + "manifest.xml", false)) {
        name = manifest.getMetaData().Name;
        // These actions come before the stop and the deletion, while the plug-in's files are still
        // in place.
        manifest.processActions("pre", "uninstall", folder);
    }

    Plugin::PluginManager* plugins = Orvane::PluginManager();
    bool loaded = false;
    {
        Data::ProfileManager::Lock lock = _profiles->sessionLock();
        // A suspended plug-in is normally not loaded; stop, pause and unload are then skipped and
        // only the files are dealt with.
        loaded = plugins->isPluginLoaded(key);
        if (loaded) {
            // The manager's name replaces the one from the manifest, and it has to be read before
            // the unload.
            name = plugins->getPluginName(key);
            plugins->stopPlugin(key);
        }
    }
    if (loaded) {
        // A script plug-in has no library whose unmapping the network must wait for.
        NetworkPause pause(*_network, !script);
        bool unloaded = false;
        {
            Data::ProfileManager::Lock lock = _profiles->sessionLock();
            unloaded = plugins->unloadPlugin(key);
        }
        if (!unloaded) {
            logger().error("Unable to unload the plugin for delete " + key);
            // Networking is restored before the failure reply is sent, instead of waiting for the
            // destructor at the end of the block.
            pause.end();
            sendSyncResponse(message, failed);
            return;
        }
    }
    Patch::SystemPatcher patcher;
    // Marked before the deletion, so a plug-in whose deletion then fails has already been
    // suspended.
    if (!patcher.suspendPlugin(folder)) {
        logger().error("Unable to suspend the plugin " + key);
        sendSyncResponse(message, failed);
        return;
    }
    if (!patcher.deletePlugin(folder)) {
        logger().error("Unable to delete the plugin " + key);
        sendSyncResponse(message, failed);
        return;
    }
    recordActivity(_activities.get(), Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_PLUGIN,
                   name + " App Uninstalled");
    sendSyncResponse(message, result("deleteplugin", 1, std::string()));
}

// Loads nothing: it writes one plugin element to `out` for each usable plug-in folder in `folder`,
// and may set suspend marks on the way. A missing folder writes nothing, and the caller supplies
// the enclosing plugins element.
void UserManager::loadPlugins(const std::string& folder, std::ostream& out)
{
    static const char* const kHandler = "loadPlugins";
    try {
        Poco::File directory(folder);
        if (!directory.exists() || !directory.isDirectory()) return;
        Plugin::PluginManager* plugins = Orvane::PluginManager();
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            const std::string path = it.path().toString();
            try {
                if (!it->isDirectory()) continue;
                logger().trace("------------- Patcher: Processing: " + path);
                // Folders whose names begin with a dot are not taken for plug-ins.
                if (!it.name().empty() && it.name()[0] == '.') {
                    logger().information(
                        "------------- Patcher: Completed: Skipping Invalid Path : " + path);
                    continue;
                }
                std::string key = path + separator() + it.name() + Poco::SharedLibrary::suffix();
                Patch::SystemPatcher patcher;
                if (patcher.isPluginPartlyInstalled(path)) {
                    logger().information(
                        "------------- Patcher: Completed: Skipping Partly Installed Plugin : " +
                        path);
                    continue;
                }
                // The key must be the text under which the manager knows the plug-in, because
                // isPluginLoaded and getPluginURL are asked with it below. A script plug-in
                // therefore gets its folder with the separator at the end.
                if (!exists(key)) {
                    logger().warning(
                        "------------- Patcher: Missing Plugin, must be a script Plugin : " + path);
                    key = path + separator();
                }
                Plugin::Manifest local;
                if (!local.loadData(manifestIn(path), false)) {
                    logger().information(
                        "------------- Patcher: Completed: Skipping Bad Manifest in Path : " +
                        path);
                    continue;
                }
                Plugin::Manifest remote;
                // `remote` is a separate manifest for the offered version, and its data is used
                // below only when `needs` is true.
                const bool needs = patcher.needsPatch(path, path, remote, false, false);
                logger().trace("Plugin: " + key + " needs patch " + (needs ? "true" : "false"));
                if (_updates->systemUpdateAvailable)
                    logger().trace("Core Needs Update, Ignoring Plugin Update");

                std::string suspended = "no";
                // A plug-in that is marked in this pass is still reported as "no"; the next
                // listing finds the mark and says "yes". While an update runs no mark is set,
                // whatever is unloaded at that moment.
                if (patcher.isPluginSuspended(path)) {
                    suspended = "yes";
                } else if (!plugins->isPluginLoaded(key) && !pluginUpdateRunning()) {
                    // Not loaded and not marked: it failed at the login (or was unpacked
                    // since), and stays unloaded at the next one until resumed.
                    patcher.suspendPlugin(path);
                }
                const Plugin::Manifest::ManifestData& meta = local.getMetaData();
                // With local version 1.2 and a critical patch to 1.3, the element says
                // remoteversion 1.3, iscritical yes and caninstall yes. Without a patch it repeats
                // 1.2 as the remote version and says no to both.
                const Plugin::Manifest::ManifestData& offered = remote.getMetaData();
                out << "<plugin> <name>" << Util::EncodeString(meta.Name) << "</name> <shortname>"
                    << Util::EncodeString(it.name()) << "</shortname>"
                    << "<displayname>" << Util::EncodeString(meta.DisplayName) << "</displayname>"
                    << "<pluginpath>" << Util::EncodeString(path) << "</pluginpath><vendor>"
                    << Util::EncodeString(meta.Vendor) << "</vendor><path>"
                    << Util::EncodeString(key) << "</path><description>"
                    << Util::EncodeString(meta.Description) << "</description><localversion>"
                    << meta.Version << "</localversion><remoteversion>"
                    << (needs ? offered.Version : meta.Version) << "</remoteversion><iscritical>"
                    << (needs && offered.Critical ? "yes" : "no")
                    << "</iscritical><minversionrequired>" << meta.CompatibleVersion
                    << "</minversionrequired><caninstall>" << (needs ? "yes" : "no")
                    << "</caninstall><homepageurl>" << Util::EncodeString(meta.HomePageURL)
                    << "</homepageurl><suspended>" << suspended << "</suspended>"
                    << "<url>" << Util::EncodeString(plugins->getPluginURL(key))
                    << "</url></plugin>";
                logger().information("------------- Patcher: Completed: Processing Path : " + path);
            } catch (const Poco::Exception& e) {
                logPoco(kHandler, e.message());
            } catch (...) {
                logPocoUnknown(kHandler);
            }
        }
    } catch (const Poco::Exception& e) {
        logPoco(kHandler, e.message());
    } catch (...) {
        logPocoUnknown(kHandler);
    }
}

// Stops, unloads and marks every application plug-in in one go. It accepts only a message that has
// both the internal source and the owner role, and does nothing while no profile is logged in.
void UserManager::onPlugDiskFull(const void*, Data::MessagePtr& message)
{
    if (!_profiles->isProfileLoggedIn()) return;
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL) ||
        !onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER)) {
        logger().trace("USM: Authentication Failed for OnPlugDiskFull");
        return;
    }
    try {
        // Both fields are texts, only logged; another type counts as missing.
        auto text = [&message](const char* name) {
            // Both texts are read before any plug-in is touched, so a missing one leads straight
            // to the closing catch block, with no plug-in stopped.
            Data::VariantTable& table = message->getVariantTable();
            if (!table.hasRow("PLUGADMIN")) throw Poco::NotFoundException("PLUGADMIN");
            const Data::VariantField* field = table["PLUGADMIN"].find(name);
            if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_STRING)
                throw Poco::NotFoundException(name);
            return field->getString();
        };
        const std::string available = text("INTERNALDISKAVAILABLE");
        const std::string used = text("INTERNALDISKUSED");
        logger().error("---------DISK FULL: " + used + "/" + available +
                       ": Disabling Orvane Plugins ----------- ");
        Plugin::PluginManager* plugins = Orvane::PluginManager();
        // Held to the end of the block, so the list of keys and the changes made from it belong to
        // the same session.
        Data::ProfileManager::Lock lock = _profiles->sessionLock();
        int count = 0;
        // The mark is set even when the unload failed. The loop works on a copy of the keys, which
        // the unloading does not disturb.
        for (const std::string& key : applicationPlugins(*plugins)) {
            ++count;
            plugins->stopPlugin(key);
            logger().information("Stopped plugin: " + key);
            if (plugins->unloadPlugin(key))
                logger().information("Stopped plugin: " + key);
            else
                logger().error("Failed to unload plugin: " + key);
            if (Patch::SystemPatcher().suspendPlugin(Patch::pluginFolderOf(key)))
                logger().information("Suspended plugin: " + key);
        }
        if (count > 0)
            recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                           Data::Activity::SOURCE_STORAGE, "Disk Full, Disabling Orvane Apps");
    } catch (...) {
        logger().error("Error Suspending plugin ");
    }
}

// Only marks the plug-ins and unloads none. When at least one native plug-in is among them, the
// program is asked to restart; script plug-ins alone cause no restart.
void UserManager::onUserDataDirUnavailable(const void*, Data::MessagePtr& message)
{
    if (!_profiles->isProfileLoggedIn()) return;
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL) ||
        !onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER))
        return;
    try {
        logger().error("---------USERDATADIRUNAVAILABLE: Disabling Orvane Plugins ----------- ");
        Patch::SystemPatcher patcher;
        int natives = 0;
        for (const std::string& key : applicationPlugins(*Orvane::PluginManager())) {
            // A plug-in whose key is no longer on disk is passed over and does not count towards
            // the restart.
            if (!exists(key)) continue;
            const std::string folder = Patch::pluginFolderOf(key);
            logger().information("Suspending plugin: " + folder);
            // The folder differs from the key only for a native plug-in, whose key is the library
            // file.
            if (folder != key) {
                ++natives;
                logger().information("** Will Need Restart ** ");
            }
            if (!patcher.suspendPlugin(folder))
                logger().error("Failed suspending plugin: " + folder);
        }
        if (natives > 0) {
            recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                           Data::Activity::SOURCE_STORAGE,
                           "UserData Directory Unavailable. Please make it available and "
                           "restart ");
            // Asked for once, after the loop has tried to mark every plug-in and the activity
            // entry has been written.
            patcher.restart();
        }
    } catch (...) {
        logger().error("Error Suspending plugin ");
    }
}

}  // namespace System
}  // namespace Orvane

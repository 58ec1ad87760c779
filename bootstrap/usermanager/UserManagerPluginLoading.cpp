// The application plug-ins of a login: the pass over a plug-ins folder that loads, initialises
// and starts them, and the launch list the browser draws its launcher from.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "PluginCommandSupport.h"
#include "orvane/platform/Mounts.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/runner/UpdateManager.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/SharedLibrary.h>

#include <exception>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const char* const kLoadPlugins = "Orvane::System::UserManager::loadPlugins";

using PluginCommandSupport::separator;

/// Steps of the pass for one sub-folder `path` named `name`, from its first line to the start
/// of its plug-in (everything but the closing line). Exceptions reach the caller.
void processPluginFolder(const std::string& path, const std::string& name, bool autoUpdate,
                         bool safeMode, Patch::UpdateManager& updates)
{
    Poco::Logger& root = Poco::Logger::root();
    root.information("------------- Patcher: Processing Plugin : " + path);

    Patch::SystemPatcher patcher;
    if (patcher.isPluginPartlyInstalled(path)) {
        root.information("Patcher: Plugin " + path + " is partly installed, deleting");
        if (!patcher.deletePlugin(path)) root.error("Failed to clean up plugin dir " + path);
        return;
    }

    Plugin::Manifest manifest;
    if (!manifest.loadData(path + separator() + "manifest.xml", false)) {
        root.error("Plugin " + path + " is missing a manifest or has bad manifest data. Ignoring");
        return;
    }
    if (!manifest.checkManifestRequirements(true)) {
        root.error("Plugin Manifest " + path + " doesn't meet system requirements. Ignoring");
        return;
    }

    // Only records whether an update waits (and whether it is critical) unless applying.
    updates.checkPlugin(path, manifest, autoUpdate, false);

    if (patcher.isPluginSuspended(path)) {
        root.information("Plugin " + path + " is suspended. Ignoring!");
        return;
    }
    if (safeMode) {
        root.information("SafeMode Login: Suspending Plugin " + path);
        if (!patcher.suspendPlugin(path))
            root.information("SafeMode Login: Failed to suspend plugin " + path);
        return;
    }

    Plugin::PluginManager* plugins = Orvane::PluginManager();
    const std::string library = path + separator() + name + Poco::SharedLibrary::suffix();
    std::string key;
    std::string error;
    bool loaded = false;
    if (Poco::File(library).exists()) {
        key = library;
        // The manifest read above is the one whose libraries and actions the load uses; an
        // update just applied may have replaced it, so then the manager reads the new one.
        loaded = autoUpdate ? plugins->loadPlugin(key, path, manifest.getSharedLibraryList(), error)
                            : plugins->loadCheckedPlugin(key, path, manifest, error);
    } else {
        key = path + separator();
        root.information("Loading as ScriptPlugin " + key);
        loaded = autoUpdate
                     ? plugins->loadScriptPlugin(key, path, manifest.getSharedLibraryList(), error)
                     : plugins->loadCheckedScriptPlugin(key, path, manifest, error);
    }
    if (!loaded) {
        root.error("Failed to load plugin..Suspending: " + key);
        patcher.suspendPlugin(path);
        return;
    }
    if (!plugins->initPlugin(key)) {
        root.error("Failed to init plugin..Suspending: " + key);
        plugins->unloadPlugin(key);
        patcher.suspendPlugin(path);
        return;
    }
    if (!plugins->startPlugin(key)) {
        root.error("Failed to start plugin..Suspending: " + key);
        plugins->unloadPlugin(key);
        patcher.suspendPlugin(path);
    }
}

void logPocoException(const Poco::Exception& e)
{
    Poco::Logger::root().error(std::string(kLoadPlugins) + " - Caught unhandled Poco exception [" +
                               e.message() + "]");
}

void logUnknownException()
{
    Poco::Logger::root().error(std::string(kLoadPlugins) + " - Caught unknown exception ");
}

}  // namespace

void UserManager::processLogin()
{
    Data::ProfileManager::Lock lock = _profiles->sessionLock();
    if (Util::isDirMounted(_profiles->getProfileUserDataDir())) {
        loadPlugins("plugins" + separator(), false);
        const std::string profileRoot = _profiles->getProfileRootDir();
        if (!profileRoot.empty())
            loadPlugins(profileRoot + separator() + "plugins" + separator(), false);
    } else {
        logger().error("HomeDir Not Mounted: Not Loading Plugins on Startup");
    }
    // A plug-in update found by the pass above makes the system check skip its pause.
    _updates->checkSystemUpdates(_appRoot, false, _updates->pluginUpdateAvailable);
    checkRSSFeed();
    _groups->processLogin();
    _network->processLogin();
    _pathFilters->buildPathFilter();
}

void UserManager::loadPlugins(const std::string& folder, bool autoUpdate)
{
    Poco::Logger& root = Poco::Logger::root();
    try {
        Poco::File directory(folder);
        if (!directory.exists() || !directory.isDirectory()) return;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            const std::string path = it.path().toString();
            try {
                // An entry that is not a folder (or cannot be examined) gets only its closing
                // line.
                if (it->isDirectory())
                    processPluginFolder(path, it.name(), autoUpdate, _safeMode, *_updates);
            } catch (const Poco::Exception& e) {
                logPocoException(e);
            } catch (...) {
                logUnknownException();
            }
            root.information("------------- Patcher: Completed Processing Plugin : " + path);
        }
    } catch (const Poco::Exception& e) {
        logPocoException(e);
    } catch (const std::exception& e) {
        root.error(std::string(kLoadPlugins) + " - Caught unhandled std exception [" + e.what() +
                   "]");
    } catch (...) {
        logUnknownException();
    }
}

void UserManager::OnGetPluginLaunchList(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "OnGetPluginLaunchList")) return;
    // The owner and the other users of the web server alike.
    if (!onAuthentication(message, Data::AuthKey::AUTH_ROLE_GUEST)) {
        refuse(message, BAD_ROLE);
        return;
    }
    if (!_profiles->isProfileLoggedIn()) {
        refuse(message, NO_PROFILE);
        return;
    }
    sendSyncResponse(message, Orvane::PluginManager()->getPluginLaunchList());
}

}  // namespace System
}  // namespace Orvane

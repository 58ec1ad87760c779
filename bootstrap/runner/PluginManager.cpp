/*
 * Keeps the registry of loaded plug-ins, keyed by path, and carries out their loading, init,
 * start, stop and unloading. Two mutexes share the work: m_operationMutex lets one such operation
 * run at a time, while m_mutex guards the map and is not held while an operation runs plug-in
 * code. A service may therefore query the manager during its own startup or shutdown. Where both
 * are needed, m_operationMutex is taken first. Loading and unloading also run the "pre" and "post"
 * actions of the plug-in's manifest, and the launch list caches manifest texts between calls.
 */
#include "orvane/runner/PluginManager.h"

#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginLibrary.h"
#include "orvane/platform/SystemName.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathUtil.h"
#include "runner/PluginLoader.h"
#include "runner/ScriptLoader.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <sys/stat.h>

namespace Orvane {
namespace Plugin {

namespace {

const char* const SKIPPING = "------------- ProcessActions: Skipping [";

Poco::Logger& pluginManagerLogger() { return Poco::Logger::get("PluginManager"); }

/// The folder part of a key as splitFolder gives it (ending in a separator; "" for a key of
/// one component).
std::string folderPart(const std::string& path)
{
    // For example "plugins/foo/libfoo.so" gives "plugins/foo/".
    std::string name, folder;
    Util::splitFolder(path, name, folder);
    return folder;
}

/// Loads `actionFolder` + "manifest.xml" (action signature not checked) into `manifest`.
bool loadFolderManifest(const std::string& actionFolder, Manifest& manifest)
{
    return manifest.loadData(actionFolder + "manifest.xml", false);
}

/// Runs the manifest's actions of one moment, or logs that the manifest did not load.
void runActions(bool loaded, const Manifest& manifest, const std::string& when,
                const std::string& state, const std::string& actionFolder)
{
    if (loaded)
        manifest.processActions(when, state, actionFolder);
    else
        pluginManagerLogger().information(std::string(SKIPPING) + when + " " + state +
                                          "] Bad Manifest in Path : " + actionFolder);
}

/// What tells one state of a file from another: device, inode, size and modification time
/// in nanoseconds; "" when there is no file.
std::string fileIdentity(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::string();
    // The nanoseconds are not padded with zeros; the text is only compared for equality, not read
    // as a number.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

PluginManager::PluginManager() = default;

// Calling close() a second time is harmless to the registry: it finds the map already empty.
PluginManager::~PluginManager() { close(); }

void PluginManager::close()
{
    // Waits for a running operation to end and keeps new ones out until all plug-ins are gone.
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    // A load that was waiting for the mutex sees this in loadWith and gives up.
    m_closed = true;
    std::map<std::string, LoaderPtr> plugins;
    {
        // Forgotten first: no query reads a loader while its plug-in ends.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // Swapping moves the last references out of the map, so the loaders are destroyed after
        // m_mutex is released. A service that queries the manager while it shuts down then finds
        // its plug-in unknown instead of blocking on the mutex.
        plugins.swap(m_plugins);
    }
    // Each loader's destructor ends its plug-in: the application plug-ins go before the
    // system plug-ins whose services they use.
    for (auto it = plugins.begin(); it != plugins.end();) {
        if (it->second->getPluginType() == APPLICATION_PLUGIN_TYPE)
            it = plugins.erase(it);
        else
            ++it;
    }
    plugins.clear();
}

// Takes m_mutex itself, so it must not be called with that mutex held. The returned pointer keeps
// the loader alive after the lock is released.
LoaderPtr PluginManager::registered(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return find(path);
}

// The caller must hold m_mutex; an unknown path gives a null pointer.
LoaderPtr PluginManager::find(const std::string& path) const
{
    const auto it = m_plugins.find(path);
    return it == m_plugins.end() ? LoaderPtr() : it->second;
}

// Common path of the four load methods. The caller must hold m_operationMutex, so that no other
// load can register the same path between the check and the insertion. With a `given` manifest the
// one in the folder is not read; with null it is.
bool PluginManager::loadWith(const LoaderPtr& loader, const std::string& path,
                             const std::string& folder,
                             const std::vector<std::string>& sharedLibraries, const Manifest* given,
                             std::string& error)
{
    error.clear();
    if (m_closed) {
        pluginManagerLogger().information("PluginManager: Not loading " + path +
                                          ": the program is exiting");
        return false;
    }
    // A path that is already registered gives false without a log line, and neither actions nor
    // the new loader run.
    if (isPluginLoaded(path)) return false;

    std::string actionFolder;
    Util::addEndingSeparator(folder, actionFolder);
    Manifest read;
    // A manifest that cannot be read does not stop the load; its actions are skipped with a log
    // line instead.
    const bool manifestLoaded = given || loadFolderManifest(actionFolder, read);
    const Manifest& manifest = given ? *given : read;
    runActions(manifestLoaded, manifest, "pre", "load", actionFolder);

    // The "pre" actions have already run and are not undone when this fails. The loader is then
    // released by the caller, and its destructor cleans up.
    if (!loader->load(path, folder, sharedLibraries)) return false;

    runActions(manifestLoaded, manifest, "post", "load", actionFolder);
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Registered only after the "post" actions, so queries made while those run do not find the
    // plug-in yet.
    m_plugins[path] = loader;
    return true;
}

// The manifest for the actions is read from the folder, while the dependency list comes from the
// caller.
bool PluginManager::loadPlugin(const std::string& path, const std::string& folder,
                               const std::vector<std::string>& sharedLibraries, std::string& error)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    return loadWith(LoaderPtr(new PluginLoader()), path, folder, sharedLibraries, nullptr, error);
}

// Both the actions and the dependency list come from the manifest the caller passes in.
bool PluginManager::loadCheckedPlugin(const std::string& path, const std::string& folder,
                                      const Manifest& manifest, std::string& error)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    return loadWith(LoaderPtr(new PluginLoader()), path, folder, manifest.getSharedLibraryList(),
                    &manifest, error);
}

bool PluginManager::loadScriptPlugin(const std::string& path, const std::string& folder,
                                     const std::vector<std::string>& sharedLibraries,
                                     std::string& error)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    return loadWith(LoaderPtr(new ScriptLoader()), path, folder, sharedLibraries, nullptr, error);
}

// Like loadCheckedPlugin, but with a ScriptLoader.
bool PluginManager::loadCheckedScriptPlugin(const std::string& path, const std::string& folder,
                                            const Manifest& manifest, std::string& error)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    return loadWith(LoaderPtr(new ScriptLoader()), path, folder, manifest.getSharedLibraryList(),
                    &manifest, error);
}

bool PluginManager::unloadPlugin(const std::string& path)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    LoaderPtr loader = registered(path);
    if (!loader) {
        pluginManagerLogger().error("PluginManager: Plugin Unload for Unknown plugin");
        return false;
    }
    // Checked in debug builds only; the caller has to stop the plug-in first.
    poco_assert_dbg(!loader->isStarted());

    // The folder holding the manifest depends on the kind of key. An existing file such as
    // "plugins/foo/libfoo.so" gives "plugins/foo/"; a folder such as "plugins/web" is used itself
    // and only gets its ending separator.
    std::string pluginFolder = path;
    try {
        Poco::File key(path);
        if (key.exists() && !key.isDirectory()) pluginFolder = folderPart(path);
    } catch (const Poco::Exception&) {
        // Not examinable: taken as a folder, like a key that does not exist.
    }
    std::string actionFolder;
    Util::addEndingSeparator(pluginFolder, actionFolder);
    Manifest manifest;
    // Read once before the unload, so the "post" actions work from the same manifest even if the
    // "pre" actions change the folder.
    const bool manifestLoaded = loadFolderManifest(actionFolder, manifest);
    runActions(manifestLoaded, manifest, "pre", "unload", actionFolder);

    {
        // Forgotten first: no query reads the loader while it unloads.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_plugins.erase(path);
    }
    // A failure is only logged: the plug-in is already out of the registry, and the method still
    // returns true.
    if (!loader->unload()) pluginManagerLogger().error("PluginManager: Plugin Unload Failed");
    // Drops the last reference, so the loader's destructor has run before the "post" actions
    // begin.
    loader.reset();

    runActions(manifestLoaded, manifest, "post", "unload", actionFolder);
    return true;
}

bool PluginManager::isPluginLoaded(const std::string& path)
{
    // Takes m_mutex, which is not recursive, so it must not be called with that mutex held.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_plugins.count(path) > 0;
}

bool PluginManager::initPlugin(const std::string& path)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    const LoaderPtr loader = registered(path);
    if (!loader) {
        pluginManagerLogger().error("PluginManager: Plugin Init for unknown plugin");
        return false;
    }
    poco_assert_dbg(!loader->isStarted());
    // The folder handed to init is derived from the key, not taken from the folder given at load
    // time.
    if (loader->init(folderPart(path))) return true;
    pluginManagerLogger().error("PluginManager: Plugin Init Failed");
    return false;
}

bool PluginManager::startPlugin(const std::string& path)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    const LoaderPtr loader = registered(path);
    if (!loader) {
        pluginManagerLogger().error("PluginManager: Plugin Start for unknown plugin");
        return false;
    }
    // A failed start leaves the plug-in registered. With a PluginLoader, services that started
    // before the failing one keep running until unloadPlugin shuts them down.
    if (loader->start()) return true;
    pluginManagerLogger().error("PluginManager: Plugin Start Failed");
    return false;
}

// Unlike init and start, an unknown plug-in gives true here: there is nothing left running to
// stop.
bool PluginManager::stopPlugin(const std::string& path)
{
    Poco::FastMutex::ScopedLock operation(m_operationMutex);
    const LoaderPtr loader = registered(path);
    if (!loader) {
        pluginManagerLogger().error("PluginManager: Plugin Stop for unknown plugin");
        return true;
    }
    if (loader->stop()) return true;
    pluginManagerLogger().error("PluginManager: Plugin Stop Failed");
    return false;
}

// The text is copied while m_mutex is held, so an unload cannot take the loader away in between.
// The getters below follow the same pattern.
std::string PluginManager::getPluginName(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    if (loader) return loader->getName();
    pluginManagerLogger().error("PluginManager: Trying to get plugin name for unknown plugin " +
                                path);
    return std::string();
}

std::string PluginManager::getPluginDescription(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    if (loader) return loader->getDescription();
    pluginManagerLogger().error("PluginManager: Plugin Description for unknown plugin");
    return std::string();
}

std::string PluginManager::getPluginVersion(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    if (loader) return loader->getVersion();
    pluginManagerLogger().error("PluginManager: Plugin Version for unknown plugin");
    return std::string();
}

std::string PluginManager::getPluginType(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    if (loader) return loader->getPluginType();
    pluginManagerLogger().error("PluginManager: Plugin Type for unknown plugin");
    return std::string();
}

// An unknown plug-in gives "" without an error in the log, unlike the name, description, version
// and type.
std::string PluginManager::getPluginURL(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    return loader ? loader->getPluginURL() : std::string();
}

std::string PluginManager::getPluginAuthentication(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    return loader ? loader->getAuthentication() : std::string();
}

// Replaces the contents of `names` for a known plug-in and leaves them untouched for an unknown
// one.
void PluginManager::getServiceNames(const std::string& path, std::vector<std::string>& names)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const LoaderPtr loader = find(path);
    if (loader) names = loader->getServiceNames();
}

// Appends to `list` without clearing it, in the sorted order of the keys.
void PluginManager::getPluginList(std::vector<std::string>& list)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (const auto& entry : m_plugins) list.push_back(entry.first);
}

// Appends like getPluginList; plug-ins count whether they are started or not.
void PluginManager::getApplicationPluginList(std::vector<std::string>& list)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (const auto& entry : m_plugins)
        if (entry.second->getPluginType() == APPLICATION_PLUGIN_TYPE) list.push_back(entry.first);
}

// The caller must hold m_mutex. It is kept apart from isPluginNameLoaded because
// getPluginLaunchList already holds that mutex and could not take it again.
bool PluginManager::isNameRegistered(const std::string& name) const
{
    for (const auto& entry : m_plugins)
        if (entry.second->getName() == name) return true;
    return false;
}

bool PluginManager::isPluginNameLoaded(const std::string& name)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return isNameRegistered(name);
}

// Names need not be unique, so the search goes on past a match that is not started. The first
// started one in key order decides, and without one the result is "".
std::string PluginManager::getPluginPathForVFS(const std::string& name)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (const auto& entry : m_plugins) {
        if (entry.second->getName() != name) continue;
        if (!entry.second->isStarted()) {
            pluginManagerLogger().warning(
                "PluginManager: Getting Plugin Path before Plugin is started for " + name);
            continue;
        }
        return folderPart(entry.first);
    }
    return std::string();
}

// Gives the manifest texts for the launch list, from the cache when possible. The caller must hold
// m_mutex. The entry is put into `fresh`, and the returned reference points there; it stays valid
// while more entries are added, since std::map does not move its elements.
const PluginManager::LaunchManifest& PluginManager::launchManifest(
    const std::string& path, std::map<std::string, LaunchManifest>& fresh)
{
    // Taken before the file is read: if the file changes in between, the entry carries the older
    // identity and the next call reads it again.
    const std::string identity = fileIdentity(path);
    const std::string key = manifestPublicKey();
    const auto known = m_launchManifests.find(path);
    // An entry is reused only if the file exists, its identity is unchanged and the public key is
    // still the same. An empty identity does not match, so a missing manifest is tried again on
    // each call.
    if (known != m_launchManifests.end() && !identity.empty() &&
        known->second.fileIdentity == identity && known->second.key == key)
        return fresh[path] = known->second;

    LaunchManifest entry;
    entry.fileIdentity = identity;
    entry.key = key;
    Manifest manifest;
    // A failed load is cached as well, so an unchanged bad manifest is not parsed again for each
    // list.
    entry.loaded = manifest.loadData(path, false);
    if (entry.loaded) {
        entry.displayName = manifest.getMetaData().DisplayName;
        entry.description = manifest.getMetaData().Description;
    }
    return fresh[path] = entry;
}

// Builds the XML under one hold of m_mutex, manifest reading included, so the list shows a single
// state of the registry and other queries wait meanwhile. Without a started application plug-in it
// consists of the meta element alone.
std::string PluginManager::getPluginLaunchList()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::string xml = std::string("<launchableplugins><meta><OS>") + Platform::systemName() +
                      "</OS>";
    xml += isNameRegistered("plugadmin") ? "<showplugadmin>1</showplugadmin>"
                                         : "<showplugadmin>0</showplugadmin>";
    xml += "</meta>";
    std::map<std::string, LaunchManifest> fresh;
    for (const auto& entry : m_plugins) {
        const Loader& loader = *entry.second;
        if (!loader.isStarted() || loader.getPluginType() != APPLICATION_PLUGIN_TYPE) continue;
        // The manifest is looked for in the folder given at load time, not in the folder part of
        // the key.
        const LaunchManifest& manifest =
            launchManifest(loader.getBasePath() + Poco::Path::separator() + "manifest.xml", fresh);
        xml += "<plugin>";
        Util::appendElement(xml, "name", loader.getName());
        // Without a readable manifest the plug-in is still listed, under its own name and with an
        // empty description.
        Util::appendElement(xml, "displayname",
                            manifest.loaded ? manifest.displayName : loader.getName());
        Util::appendElement(xml, "url", loader.getPluginURL());
        Util::appendElement(xml, "pluginpath", entry.first);
        Util::appendElement(xml, "pluginbasepath", loader.getBasePath());
        Util::appendElement(xml, "plugindescription",
                            manifest.loaded ? manifest.description : std::string());
        xml += "</plugin>";
    }
    // `fresh` holds only the plug-ins listed this time, so the swap also drops cached entries of
    // those stopped or unloaded since.
    m_launchManifests.swap(fresh);
    xml += "</launchableplugins>";
    return xml;
}

}  // namespace Plugin
}  // namespace Orvane

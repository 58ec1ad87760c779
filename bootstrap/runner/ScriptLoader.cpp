/*
 * Presents a folder of web files as a loaded plug-in by copying its manifest's meta data into the
 * fields inherited from LoaderFields. Loading does the real work; starting and stopping change one
 * flag. A loader has to be stopped before it is unloaded, and the destructor keeps that order.
 */
#include "runner/ScriptLoader.h"

#include "orvane/message/Exceptions.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginLibrary.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace Plugin {

namespace {

Poco::Logger& scriptLogger() { return Poco::Logger::root(); }

}  // namespace

ScriptLoader::ScriptLoader() : LoaderFields(APPLICATION_PLUGIN_TYPE) {}

ScriptLoader::~ScriptLoader()
{
    // Stopping comes first because unload asserts in debug builds that the plug-in is not started.
    if (m_isStarted) stop();
    if (m_isLoaded) unload();
}

bool ScriptLoader::load(const std::string& path, const std::string& folder,
                        const std::vector<std::string>& /*sharedLibraries*/)
{
    try {
        m_path = path;
        std::string manifestFolder;
        Util::addEndingSeparator(path, manifestFolder);
        Manifest manifest;
        if (!manifest.loadData(manifestFolder + "manifest.xml", false)) {
            scriptLogger().error("Plugin " + manifestFolder +
                                 " is missing a manifest or has bad manifest data. Ignoring");
            return false;
        }
        const Manifest::ManifestData& meta = manifest.getMetaData();
        // The meta data is copied once the manifest has been accepted, so a rejected one leaves
        // the earlier name, version and base path. Only m_path has changed by then.
        m_name = meta.Name;
        m_description = meta.Description;
        m_version = meta.Version;
        m_url = meta.AppURL;
        m_authentication = meta.Authentication;
        m_basePath = folder;
        m_isLoaded = true;
        return true;
    } catch (...) {
        logLoadException();
    }
    return false;
}

bool ScriptLoader::start()
{
    m_isStarted = true;
    return true;
}

bool ScriptLoader::init(const std::string& /*folder*/) { return true; }

bool ScriptLoader::stop()
{
    m_isStarted = false;
    return true;
}

bool ScriptLoader::unload()
{
    poco_assert_dbg(!m_isStarted);
    return false;
}

}  // namespace Plugin
}  // namespace Orvane

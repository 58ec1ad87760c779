/*
 * Opens a plug-in library and its dependencies, creates the services its manifest names and passes
 * init, startup and shutdown on to them. The calls are meant to come as load, init, start, stop,
 * unload; the destructor makes up for a missing stop or unload. Services are held as plain
 * pointers that are valid only while the class loader holds the library, so the lists are cleared
 * whenever it goes. Exceptions from a service's init, startup or shutdown are caught in guarded()
 * and count as a failure of that call.
 */
#include "runner/PluginLoader.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/message/Exceptions.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>

namespace Orvane {
namespace Plugin {

namespace {

Poco::Logger& logger() { return Poco::Logger::root(); }

/// The text export `symbol` of `library`, or "" when it does not export it.
std::string exportedText(Poco::SharedLibrary& library, const char* symbol)
{
    // getSymbol throws for a missing symbol, so an export that is absent is asked about first and
    // gives "".
    if (!library.hasSymbol(symbol)) return std::string();
    const char* text = reinterpret_cast<PluginTextFunction>(library.getSymbol(symbol))();
    return text ? std::string(text) : std::string();
}

/// The file to open for a library path: a bare file name is taken from the working folder
/// (the program folder, where the system plug-ins lie) when it is there, as an absolute path;
/// anything else is left to the system's library search.
std::string libraryFile(const std::string& path)
{
    // The system's loader does not look in the working folder for a name without a slash. With the
    // working folder "/opt/app", an existing "libfoo.so" therefore becomes "/opt/app/libfoo.so".
    if (path.empty() || path.find('/') != std::string::npos) return path;
    try {
        if (Poco::File(path).isFile()) return Poco::Path(path).absolute().toString();
    } catch (const Poco::Exception&) {
        // Not in the working folder.
    }
    return path;
}

std::string pocoDetails(const Poco::Exception& e)
{
    return std::string(e.what()) + ": " + e.className() + " : " + e.message();
}

/// Runs `call` on the service; an exception is logged at fatal as `operation`'s text and
/// counts as false.
template <class Call>
bool guarded(const char* operation, System::Service* service, Call call)
{
    const std::string prefix = std::string("PluginLoader ") + operation + " Caught UnHandled ";
    try {
        return call(service);
    } catch (const Poco::Exception& e) {
        logger().fatal(prefix + "Poco::Exception : " + pocoDetails(e) + " for " + service->name());
    } catch (const std::exception& e) {
        logger().fatal(prefix + "std::exception : " + e.what() + " for " + service->name());
    } catch (...) {
        logger().fatal(prefix + "Unknown Exception  for " + service->name());
    }
    return false;
}

}  // namespace

PluginLoader::PluginLoader() = default;

PluginLoader::~PluginLoader()
{
    // A failed start leaves m_isStarted false, so stop() is skipped and unload() shuts down the
    // services that did start. After a failed load only the dependencies are left to close.
    if (m_isStarted) stop();
    if (m_isLoaded) unload();
    closeDependencies();
}

void PluginLoader::closeDependencies()
{
    // Destroying a Poco SharedLibrary does not close the library, so each one is unloaded
    // explicitly before the list is cleared.
    for (const auto& library : m_dependencies) {
        logger().information("UnLoading SharedLibrary Dependency");
        library->unload();
    }
    m_dependencies.clear();
}

bool PluginLoader::load(const std::string& path, const std::string& folder,
                        const std::vector<std::string>& sharedLibraries)
{
    try {
        std::string base;
        Util::addEndingSeparator(folder, base);
        // Dependencies are opened first so that the plug-in's references to them can be resolved.
        // If a later step fails they stay in m_dependencies until the destructor closes them.
        for (const std::string& name : sharedLibraries) {
            const std::string dependency = base + name + Poco::SharedLibrary::suffix();
            logger().information("Loading SharedLibrary Dependency: " + dependency);
            m_dependencies.push_back(boost::shared_ptr<Poco::SharedLibrary>(
                new Poco::SharedLibrary(libraryFile(dependency))));
        }

        // Kept before the library is opened, because the cleanup below and unload() must give the
        // class loader the same name.
        m_libraryFile = libraryFile(path);
        m_cl.loadLibrary(m_libraryFile);
        // loadLibrary returns without an error, yet without holding the library, when the manifest
        // was built for another base class.
        if (!m_cl.isLibraryLoaded(m_libraryFile))
            throw Poco::LibraryLoadException("Class loader does not hold " + path);
        const ServiceManifest& manifest = m_cl.manifestFor(m_libraryFile);
        for (auto it = manifest.begin(); it != manifest.end(); ++it) {
            const auto* meta = *it;
            logger().trace(std::string("Loading : ") + meta->name() + "::" + path);
            System::Service* service = nullptr;
            // A class that can be created gets a new object, which autoDelete ties to the meta
            // object's lifetime. A singleton is borrowed from the library and must not be deleted
            // here.
            if (meta->canCreate()) {
                service = meta->create();
                meta->autoDelete(service);
            } else {
                service = &meta->instance();
            }
            m_services.push_back(service);
            m_serviceNames.push_back(service->name());
        }

        // A second handle for the texts, closed again; the class loader's keeps the library.
        Poco::SharedLibrary library(m_libraryFile);
        try {
            m_name = exportedText(library, "GetPluginName");
            m_description = exportedText(library, "GetPluginDescription");
            m_version = exportedText(library, "GetPluginVersion");
            m_type = exportedText(library, "GetPluginType");
            m_url = exportedText(library, "GetPluginURL");
        } catch (...) {
            // The handle's destructor would leave the library open, so it is unloaded on this path
            // too.
            library.unload();
            throw;
        }
        library.unload();

        m_path = path;
        m_basePath = folder;
        // Set last, so an exception in any step above leaves the loader marked as not loaded.
        m_isLoaded = true;
        return true;
    } catch (const Poco::LibraryLoadException& e) {
        logger().error("Library Load Exception: " + e.message() + ":" + e.what());
    } catch (...) {
        logLoadException();
    }
    try {
        // The failure may have come before the library was opened, so the class loader is asked
        // first. Unloading destroys the services made so far, and the pointers to them are dropped
        // afterwards.
        if (m_cl.isLibraryLoaded(m_libraryFile)) m_cl.unloadLibrary(m_libraryFile);
    } catch (...) {
        Poco::Logger::get("PluginManager").error("PluginLoader: UnloadLibrary failed");
    }
    m_services.clear();
    return false;
}

bool PluginLoader::init(const std::string& folder)
{
    for (System::Service* service : m_services)
        if (!guarded("init", service, [&folder](System::Service* s) { return s->init(folder); }))
            return false;
    return true;
}

bool PluginLoader::start()
{
    for (System::Service* service : m_services) {
        const bool started = guarded("startup", service, [](System::Service* s) {
            return s->startup(Orvane::Dispatcher());
        });
        if (!started) {
            m_isStarted = false;
            return false;
        }
        // A start repeated after a failed one calls startup on all services again; the search
        // keeps a service from being listed, and later shut down, twice.
        if (std::find(m_running.begin(), m_running.end(), service) == m_running.end())
            m_running.push_back(service);
    }
    m_isStarted = true;
    return true;
}

bool PluginLoader::stop()
{
    if (!m_isStarted) return true;
    // m_isStarted is true only after all startups succeeded, so the whole service list can be shut
    // down here.
    for (System::Service* service : m_services)
        guarded("stop", service, [](System::Service* s) {
            s->shutdown();
            return true;
        });
    m_running.clear();
    m_isStarted = false;
    return true;
}

bool PluginLoader::unload()
{
    // Checked in debug builds only; callers have to stop the plug-in first.
    poco_assert_dbg(!m_isStarted);
    if (!m_cl.isLibraryLoaded(m_libraryFile)) return false;
    // A failed start leaves the services before the failing one registered with the
    // dispatcher; they must not outlive their library.
    for (System::Service* service : m_running)
        guarded("stop", service, [](System::Service* s) {
            s->shutdown();
            return true;
        });
    m_running.clear();
    m_services.clear();
    try {
        m_cl.unloadLibrary(m_libraryFile);
    } catch (...) {
        Poco::Logger::get("PluginManager").error("PluginLoader: UnloadLibrary failed");
    }
    m_isLoaded = false;
    // Dependencies close after the plug-in, whose services may still run their code while being
    // destroyed.
    closeDependencies();
    return true;
}

}  // namespace Plugin
}  // namespace Orvane

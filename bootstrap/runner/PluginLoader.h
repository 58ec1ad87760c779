#pragma once
// PluginLoader: a native plug-in library loaded through the POCO class loader.

#include "orvane/runner/PluginLibrary.h"
#include "runner/LoaderFields.h"

#include <Poco/ClassLoader.h>
#include <Poco/SharedLibrary.h>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Orvane {
namespace Plugin {

/// Loads a plug-in library after the dependency libraries it names, creates one service per
/// class of its manifest, and drives their init, startup and shutdown in the byte order of
/// the class names (not the order the library registered them in). The services belong to
/// the class loader (or, for singletons, to their library) and die with the library.
/// Logging goes to the root logger unless noted.
class PluginLoader : public LoaderFields {
public:
    PluginLoader();
    /// Stops when started, unloads when loaded, then closes every dependency library still
    /// open (also after a failed load).
    ~PluginLoader() override;
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    /// Opens each of `sharedLibraries` as `folder` + "/" + name + ".so" (the bare name for
    /// an empty folder), then the library at `path` (a bare file name is found in the
    /// working folder first, as the system plug-ins are), creates its services and reads its five
    /// texts. False (logged "Library Load Exception...") when any library cannot be opened
    /// or has no manifest of services; the services made so far are then destroyed.
    bool load(const std::string& path, const std::string& folder,
              const std::vector<std::string>& sharedLibraries) override;
    /// Each service's startup with the main dispatcher, in order; the first false or
    /// exception ends it with false (the services before it stay started).
    bool start() override;
    /// Each service's init with `folder`, in order; the first false or exception ends it
    /// with false.
    bool init(const std::string& folder) override;
    /// Each service's shutdown in start order when started; an exception is logged and the
    /// next service still stopped. Always true.
    bool stop() override;
    /// Destroys the services and closes the library and its dependencies. Not while started.
    /// False, changing nothing, when the library is not held.
    bool unload() override;
    // getAuthentication is always "" for a native plug-in.

private:
    void closeDependencies();

    std::vector<System::Service*> m_services;
    /// Services whose startup succeeded and that were not shut down since; a failed start
    /// leaves them running, and unload shuts them down before their library goes.
    std::vector<System::Service*> m_running;
    Poco::ClassLoader<System::Service> m_cl;
    std::vector<boost::shared_ptr<Poco::SharedLibrary>> m_dependencies;
    /// The file the class loader opened for the path (libraryFile in the source).
    std::string m_libraryFile;
};

}  // namespace Plugin
}  // namespace Orvane

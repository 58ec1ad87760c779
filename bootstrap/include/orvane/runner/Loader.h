#pragma once
// Loader: the plug-in manager's handle on one loaded plug-in.

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Orvane {
namespace Plugin {

/// One plug-in as the plug-in manager drives it: loaded, initialised, started, stopped and
/// unloaded in that order, and asked for what its library or manifest says about it.
/// Implementations: PluginLoader (a native library) and ScriptLoader (a folder of web files).
/// A loader has no lock; the plug-in manager never enters one loader from two threads.
class Loader {
public:
    Loader() = default;
    virtual ~Loader();
    /// Copies nothing: the interface has no data.
    Loader(const Loader&) {}
    /// Copies nothing: the interface has no data.
    Loader& operator=(const Loader&) { return *this; }

    /// Loads the plug-in registered under `path` from `folder`, after the shared libraries
    /// it needs. True when it is loaded.
    virtual bool load(const std::string& path, const std::string& folder,
                      const std::vector<std::string>& sharedLibraries) = 0;
    /// Starts the plug-in's services. True when all started.
    virtual bool start() = 0;
    /// Initialises the plug-in's services with `folder`. True when all are ready.
    virtual bool init(const std::string& folder) = 0;
    /// Stops the plug-in's services; never fails.
    virtual bool stop() = 0;
    /// Unloads the plug-in (never while started). True when it was unloaded.
    virtual bool unload() = 0;
    /// True between a successful start and the next stop.
    virtual bool isStarted() const = 0;
    /// True between a successful load and unload.
    virtual bool isLoaded() const = 0;
    /// The plug-in's version text.
    virtual std::string getVersion() const = 0;
    /// The plug-in's name.
    virtual std::string getName() const = 0;
    /// "CorePlugin" or "ApplicationPlugin" (PluginLibrary.h).
    virtual std::string getPluginType() const = 0;
    /// The plug-in's web address ("" when none).
    virtual std::string getPluginURL() const = 0;
    /// The plug-in's one-line description.
    virtual std::string getDescription() const = 0;
    /// The names of the plug-in's services, in the order they are started; valid as long as
    /// the loader.
    virtual const std::vector<std::string>& getServiceNames() const = 0;
    /// The folder given to load.
    virtual std::string getBasePath() const = 0;
    /// The least role that may open the plug-in's dynamic pages ("" when it names none).
    virtual std::string getAuthentication() const = 0;
};

/// Loaders are held through shared pointers; the last one destroys the loader.
typedef boost::shared_ptr<Loader> LoaderPtr;

}  // namespace Plugin
}  // namespace Orvane

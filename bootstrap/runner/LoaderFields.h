#pragma once
// LoaderFields: what every loader keeps about its plug-in, and how a failed load is logged.

#include "orvane/message/Exceptions.h"
#include "orvane/runner/Loader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace Orvane {
namespace Plugin {

/// The state and texts a loader answers with: its flags, the texts its manifest or library
/// gives, and its base path. The loaders fill them in; the getters only read them. The texts
/// are set while the loader loads, before the manager lists it; the flags change while the
/// manager's queries may read them, so they are atomic.
class LoaderFields : public Loader {
public:
    bool isStarted() const override { return m_isStarted; }
    bool isLoaded() const override { return m_isLoaded; }
    std::string getVersion() const override { return m_version; }
    std::string getName() const override { return m_name; }
    std::string getPluginType() const override { return m_type; }
    std::string getPluginURL() const override { return m_url; }
    std::string getDescription() const override { return m_description; }
    const std::vector<std::string>& getServiceNames() const override { return m_serviceNames; }
    std::string getBasePath() const override { return m_basePath; }
    std::string getAuthentication() const override { return m_authentication; }

protected:
    /// Not started, not loaded, of type `type`, every text empty.
    explicit LoaderFields(const std::string& type = std::string())
        : m_type(type), m_isStarted(false), m_isLoaded(false)
    {
    }

    /// Logs the exception being handled as a failed load, on the root logger. Only inside a
    /// catch block.
    static void logLoadException()
    {
        Poco::Logger& logger = Poco::Logger::root();
        try {
            throw;
        } catch (const Poco::Exception& e) {
            logger.error("Library Load Exception : " + e.message() + ":" + e.what());
        } catch (const Orvane::Exception& e) {
            logger.error("Library Load Exception : " + e.message() + ":" + e.what());
        } catch (const std::exception& e) {
            logger.error(std::string("Library Load Exception : :") + e.what());
        } catch (...) {
            logger.error("Unknown Library Load Exception ");
        }
    }

    std::string m_path;
    std::string m_basePath;
    std::string m_description;
    std::string m_version;
    std::string m_name;
    std::string m_type;
    std::string m_url;
    std::atomic<bool> m_isStarted;
    std::atomic<bool> m_isLoaded;
    std::vector<std::string> m_serviceNames;
    std::string m_authentication;
};

}  // namespace Plugin
}  // namespace Orvane

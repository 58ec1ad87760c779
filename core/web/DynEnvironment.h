#pragma once
// DynEnvironment: what the plug-in pages, the script login and the add-on proxy ask of the
// rest of the process.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// The answers of the process that "/dyn/", "/logindyn" and "/appex/" read. The default reads
/// the settings, the plug-in manager and the logged-in profile; tests install their own.
class DynEnvironment {
public:
    virtual ~DynEnvironment();
    /// The program folder, which holds "plugins" and where scripts run.
    virtual std::string programFolder() const;
    /// The CGI interpreter: the setting "PhpCgiProgram" ("/usr/bin/php-cgi").
    virtual std::string phpProgram() const;
    /// How long a script may run: the setting "PhpScriptTimeout" in seconds (100).
    virtual std::chrono::milliseconds scriptDeadline() const;
    /// The largest request body taken (larger ones are answered 413): the command roads'
    /// RequestBody::limit().
    virtual std::size_t maxRequestBody() const;
    /// True when a plug-in is registered under `key` ("plugins/" + name + "/").
    virtual bool isPluginLoaded(const std::string& key) const;
    /// The authentication text of the plug-in under `key` ("" for none).
    virtual std::string pluginAuthentication(const std::string& key) const;
    /// The host and port of the add-on registered as `name`; false when there is none.
    virtual bool appExRecord(const std::string& name, std::string& host, int& port) const;
    /// The server name a relayed script sees: the own PeerID's user + "." + its host; "" when
    /// the PeerID is not valid.
    virtual std::string relayServerName() const;
    /// "ORVANE_PROFILE_URL", "ORVANE_PROFILE_NAME", "ORVANE_PROFILE_USERDIR",
    /// "ORVANE_PROFILE_ROOTDIR" (empty values when no profile is logged in) and
    /// "ORVANE_APP_ROOTDIR", as "NAME=value" entries in that order.
    virtual std::vector<std::string> profileVariables() const;

    /// The installed environment; never null (the default when none is installed).
    static std::shared_ptr<const DynEnvironment> current();
    /// Installs an environment for every thread; null restores the default.
    static void install(std::shared_ptr<const DynEnvironment> environment);
};

}  // namespace Core
}  // namespace Orvane

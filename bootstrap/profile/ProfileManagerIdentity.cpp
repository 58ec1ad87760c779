// ProfileManager: the requests to the identity service of the configured domain.

#include "orvane/profile/ProfileManager.h"

#include "orvane/activity/CheckURLActivity.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/IdentityServiceClient.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace Data {

// _mutex is held until the service has answered, so other operations that take it wait that long.
// getDomain() takes only the field mutex, which is free again before the request goes out.
std::string ProfileManager::checkID(const std::string& id)
{
    Lock lock(_mutex);
    return IdentityServiceClient(getDomain()).checkID(id);
}

bool ProfileManager::checkURL(const std::string& token)
{
    Lock lock(_mutex);
    // Only one check runs at a time; a second request is turned away, not queued. True from this
    // method means the check was started, not that the URL passed.
    if (_checkURL && _checkURL->activity().isRunning()) return false;
    _checkURL.reset();  // stops the finished one and waits for it
    _checkURL.reset(new Util::CheckURLActivity(token));
    try {
        _checkURL->activity().start();
    } catch (const Poco::Exception& e) {  // no pool thread free: nothing started
        Poco::Logger::get("UserManager")
            .error("Orvane::Data::ProfileManager::checkURL " + e.displayText());
        return false;
    }
    return true;
}

bool ProfileManager::createProfileOnline(const std::string& id, const std::string& email,
                                         std::string& message)
{
    Lock lock(_mutex);
    // On success `message` does not carry an error: createProfile() stores it as the
    // authentication token.
    return IdentityServiceClient(getDomain()).createProfileOnline(id, email, message);
}

bool ProfileManager::recoverProfileOnline(const std::string& id, const std::string& email,
                                          const std::string& recoveryToken, std::string& message)
{
    Lock lock(_mutex);
    return IdentityServiceClient(getDomain())
        .recoverProfileOnline(id, email, recoveryToken, message);
}

int ProfileManager::resetProfile(const std::string& id, const std::string& email,
                                 std::string& message)
{
    Lock lock(_mutex);
    return IdentityServiceClient(getDomain()).resetProfile(id, email, message);
}

int ProfileManager::updateEmail(const std::string& email, std::string& message)
{
    Lock lock(_mutex);
    // createProfile() stores AUTHTOKEN at registration; when none is stored the request carries
    // "". updateProfile() treats a result of 1 alone as success.
    return IdentityServiceClient(getDomain())
        .updateEmail(email, getPeerID().getUser(),
                     _configDb->getConfigValue("LOOKUP", "AUTHTOKEN", ""), message);
}

}  // namespace Data
}  // namespace Orvane

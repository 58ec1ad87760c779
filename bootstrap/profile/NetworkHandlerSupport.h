#pragma once
// Private helpers of the managers that answer peer-protocol messages from the network.

#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>
#include <string>

namespace Orvane {
namespace Data {
namespace ManagerSupport {

/// True when the message came in from the network (any peer, anonymous role, remote).
inline bool fromNetwork(const MessagePtr& message)
{
    return Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_NETWORK,
                                     AuthKey::AUTH_ROLE_ANONYMOUS, AuthKey::AUTH_LOCATION_REMOTE,
                                     "");
}

/// Logs "Failed Authentication at " and the method's name on "UserManager" at error level.
inline void logFailedAuthentication(const char* method)
{
    Poco::Logger::get("UserManager").error(std::string("Failed Authentication at ") + method);
}

/// Runs `work`, logging what it throws under the method's name on "UserManager".
template <typename Work>
void guarded(const char* method, Work work)
{
    Poco::Logger& logger = Poco::Logger::get("UserManager");
    try {
        work();
    } catch (const Poco::Exception& e) {
        logger.error(std::string(method) + "Exception caught : " + e.message());
    } catch (const std::exception& e) {
        logger.error(std::string(method) + "Exception caught : " + e.what());
    } catch (...) {
        logger.error(std::string(method) + "Unknown Exception caught : ");
    }
}

}  // namespace ManagerSupport
}  // namespace Data
}  // namespace Orvane

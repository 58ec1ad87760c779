#pragma once
// Orvane::API::EmailManager: the plug-in API over the local service's EmailManager.

#include "orvane/usermanager/APIExport.h"

#include <string>

namespace Orvane {
namespace API {

/// The e-mail relay of the identity service. Each function calls the operation of the same name
/// (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace EmailManager {

/// Sends an e-mail through the relay; a refusal leaves the service's message in `error`.
ORVANE_API bool sendEmail(const std::string& fromName, const std::string& toEmail,
                          const std::string& subject, const std::string& body,
                          const std::string& replyTo, std::string& error);

}  // namespace EmailManager
}  // namespace API
}  // namespace Orvane

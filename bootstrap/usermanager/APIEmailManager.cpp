/*
 * Hands an e-mail to the email manager and returns its verdict; error is a reference to the
 * caller's own string, so the manager can write the reason for a failure there.
 */
#include "orvane/usermanager/APIEmailManager.h"

#include "orvane/profile/EmailManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace EmailManager {

bool sendEmail(const std::string& fromName, const std::string& toEmail, const std::string& subject,
               const std::string& body, const std::string& replyTo, std::string& error)
{
    return UserManager()->getEmailManager()->sendEmail(fromName, toEmail, subject, body, replyTo,
                                                       error);
}

}  // namespace EmailManager
}  // namespace API
}  // namespace Orvane

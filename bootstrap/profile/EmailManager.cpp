/*
 * Checks an outgoing mail and hands it to the identity service of the user's own domain. A mail
 * has to pass the login check, the daily limit and the content checks, in that order, before any
 * request is made. Delivery is tried with the domain server flag set and, if that gives 0, once
 * more without it.
 */
#include "orvane/profile/EmailManager.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/IdentityServiceClient.h"
#include "orvane/util/Validation.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Data {

namespace {

const char* const METHOD = "Orvane::Data::EmailManager::sendEmail";

/// Logs the refusal on "UserManager" and gives it to the caller.
bool refuse(const std::string& logText, const std::string& errorText, std::string& error)
{
    Poco::Logger::get("UserManager").error(std::string(METHOD) + logText);
    error = errorText;
    return false;
}

}  // namespace

// 86400 seconds are the 24 hours that the limit message speaks of.
EmailManager::EmailManager() : _tracker(20, 86400) {}

bool EmailManager::sendEmail(const std::string& fromName, const std::string& toEmail,
                             const std::string& subject, const std::string& body,
                             const std::string& replyTo, std::string& error)
{
    // This refusal gives no error text and no log entry, so the caller has only the return value.
    if (!Util::ProfileAccess::current()->isProfileLoggedIn()) return false;
    if (!_tracker.isAllowed())
        return refuse(" : Max Email Attempts Reached.",
                      "Email limit exceeded. To prevent spam we are currently limiting the "
                      "number of emails sent per day. To send more email invites try after 24 "
                      "hrs.",
                      error);
    // Counted before the content checks, so a mail refused below uses up an attempt too.
    _tracker.use();
    if (!Util::isEmailID(toEmail)) return refuse(" : Bad Email Address", "Bad Email ID", error);
    if (fromName.empty() || toEmail.empty() || subject.empty() || body.empty())
        return refuse(" : Empty fromName, ToEmail, Subject, Body", "Empty ToEmail Subject Body",
                      error);
    // Sizes are in bytes, not characters: 120 bytes pass, 121 do not, and non-ASCII text in UTF-8
    // reaches the limit sooner.
    if (subject.size() > 120) return refuse(" : Subject too big", "Subject too big", error);
    if (body.size() > 4092) return refuse(" : Body too big", "Body too big", error);

    int result = processEmail(fromName, toEmail, subject, body, replyTo, error, true);
    if (result == 0) {
        // Drops the text of the first try, so the caller sees only what the second one reports.
        error.clear();
        result = processEmail(fromName, toEmail, subject, body, replyTo, error, false);
    }
    // Only 1 counts as success; any other nonzero result of the first try ends the matter without
    // a second.
    return result == 1;
}

int EmailManager::processEmail(const std::string& fromName, const std::string& toEmail,
                               const std::string& subject, const std::string& body,
                               const std::string& replyTo, std::string& error, bool domainServer)
{
    const std::shared_ptr<const Util::ProfileAccess> profile = Util::ProfileAccess::current();
    const PeerID own = profile->getPeerID();
    IdentityServiceClient client(own.getDomain());
    return client.processEmail(fromName, toEmail, subject, body, replyTo, own.getUser(),
                               profile->getConfigValue("LOOKUP", "AUTHTOKEN", ""), error,
                               domainServer);
}

}  // namespace Data
}  // namespace Orvane

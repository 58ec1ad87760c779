#pragma once
// EmailManager: e-mails sent through the identity service on behalf of the logged-in profile.

#include "orvane/util/LimitTracker.h"

#include <string>

namespace Orvane {
namespace Data {

/// Sends e-mails through the identity service of the logged-in profile's own domain, proven
/// by the profile's authentication token, at most 20 attempts per window (the window runs
/// from the last counted attempt and ends after more than 86,400 seconds without one). Safe
/// to call from several threads; the limit is not persisted.
class EmailManager {
public:
    /// A fresh limit: 20 attempts, 86,400 seconds.
    EmailManager();
    EmailManager(const EmailManager& other) = default;
    EmailManager& operator=(const EmailManager& other) = default;

    /// Sends the mail for the logged-in profile (false, nothing counted and `error`
    /// untouched while none is logged in); false with `error` set (texts not translated)
    /// when the limit is
    /// reached ("Email limit exceeded. ..."), the recipient is no e-mail address ("Bad Email
    /// ID", counted as an attempt), a text is empty ("Empty ToEmail Subject Body"), the
    /// subject exceeds 120 characters ("Subject too big") or the body 4,092 ("Body too
    /// big"); then tries the domain server and, when no usable answer came, the plain
    /// domain. True when the service accepted it; a refusal leaves the service's message
    /// in `error`.
    bool sendEmail(const std::string& fromName, const std::string& toEmail,
                   const std::string& subject, const std::string& body, const std::string& replyTo,
                   std::string& error);

private:
    /// One attempt at the domain server (`domainServer`) or the plain domain: 1, 2 or 0.
    int processEmail(const std::string& fromName, const std::string& toEmail,
                     const std::string& subject, const std::string& body,
                     const std::string& replyTo, std::string& error, bool domainServer);

    Util::LimitTracker _tracker;
};

}  // namespace Data
}  // namespace Orvane

/*
 * Encodes a share address and composes the mail announcing a share, working from the arguments
 * alone and keeping no state.
 */
#include "PorticoLinks.h"

#include <Poco/URI.h>

namespace Orvane {
namespace Portico {

std::string encodeEmailAddress(const std::string& address)
{
    std::string encoded;
    // Poco appends to its output, so the string must start empty. A percent sign is encoded too:
    // an address holding %20 comes out with %2520.
    Poco::URI::encode(address, "#:?/\\$@!^&*()-;'><=+", encoded);
    return encoded;
}

ShareEmail composeShareEmail(const std::string& from, const std::string& url,
                             const std::string& productName, bool publicShare,
                             const std::string& guestName, const std::string& message)
{
    const std::string crlf2 = "\r\n\r\n";
    // "margaret" becomes "margar..." while "robert", with exactly six, stays whole. The body uses
    // the full name.
    const std::string shortName = from.size() <= 6 ? from : from.substr(0, 6) + "...";
    ShareEmail mail;
    mail.subject = shortName + " has shared files with you through " + productName + " Portico";
    mail.body = from + " has shared some files for you through " + productName +
                " Portico at: " + crlf2 + url + crlf2;
    if (!publicShare)
        mail.body += "Use the following username to access the files:" + crlf2 +
                     "Username: " + guestName + crlf2;
    mail.body += from + " has also sent the following message: " + crlf2 + message + crlf2;
    return mail;
}

}  // namespace Portico
}  // namespace Orvane

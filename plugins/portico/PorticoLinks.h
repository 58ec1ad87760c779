#pragma once
// The share addresses and the e-mail the owner sends about a share.

#include <string>

namespace Orvane {
namespace Portico {

/// The address as the e-mail commands answer it: every character but letters, digits and
/// "-_.~" percent-encoded (upper-case hexadecimal), the scheme's colon and slashes too.
std::string encodeEmailAddress(const std::string& address);

/// The subject and body (CR LF line breaks) of the e-mail that tells someone about a share.
struct ShareEmail {
    std::string subject;
    std::string body;
};

/// The e-mail from `from` about the share at `url`: the sender's name cut to six characters
/// and "..." in the subject; the guest's user name lines only when the share is not public.
ShareEmail composeShareEmail(const std::string& from, const std::string& url,
                             const std::string& productName, bool publicShare,
                             const std::string& guestName, const std::string& message);

}  // namespace Portico
}  // namespace Orvane

#pragma once
// Mailbox: where the stand-in delivers the mails the identity service sends.

#include <mutex>
#include <string>

namespace Orvane {
namespace Services {

/// One mail as the service would hand it to a mail server.
struct Mail {
    std::string fromName;
    std::string to;
    std::string replyTo;  ///< left out when empty
    std::string subject;
    std::string body;
    std::string senderID;  ///< the profile id on whose behalf it is sent ("" for the service)
};

/// A folder of delivered mails, one file each ("000001.eml", "000002.eml", ...), written
/// whole: header lines "From:", "To:", "Reply-To:" (when set), "Subject:", "X-Orvane-ID:"
/// (when set), a blank line, then the body. Line breaks in header values become blanks.
/// Safe to use from several threads.
class Mailbox {
public:
    /// Delivers into `folder`, created when missing; numbering goes on after the files found.
    explicit Mailbox(std::string folder);

    /// Writes the mail; its file's path.
    std::string deliver(const Mail& mail);
    /// Makes the folder again when it is missing, and numbers the next mail 1, as in a fresh
    /// folder: the caller has emptied it.
    void reset();

private:
    std::mutex _mutex;
    std::string _folder;
    unsigned long _next = 1;
};

}  // namespace Services
}  // namespace Orvane

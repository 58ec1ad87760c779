#pragma once
// MailReading: what the mail-polling service takes from a fetched mail.

#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// One mail as the mail-polling service uses it.
struct ReceivedMail {
    std::string sender;
    bool hasRecipient = false;
    std::string firstRecipient;  ///< the address of the first recipient
    std::string subject;
    bool multipart = false;
    std::string content;  ///< a single-part mail's content
    /// A multipart mail's parts, in order.
    std::vector<std::string> bodies, dispositions, types;
};

/// The address of the first recipient of a "To" header's value: its first entry (entries
/// are separated by commas outside quotes and angle brackets), the text between its angle
/// brackets when it has them, trimmed; "" for none.
std::string firstAddress(const std::string& header);

/// Reads `bytes` (a whole MIME mail, already bounded by the caller) into `mail`. Throws a
/// Poco::Exception when the mail cannot be read, or has more than 1000 parts.
void readMail(const std::string& bytes, ReceivedMail& mail);

/// The file name of an attachment's "Content-Disposition": the disposition split at ";"
/// (empty tokens dropped, tokens trimmed), its second token split at "=" the same way, that
/// one's second token with every double quote removed. Throws Poco::RangeException when a
/// token is missing.
std::string attachmentFileName(const std::string& disposition);

/// True for a name that stays inside the folder it is written to: not empty, not "." or
/// "..", without "/" or "\".
bool isPlainFileName(const std::string& name);

}  // namespace Core
}  // namespace Orvane

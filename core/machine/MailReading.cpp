/*
 * Turns the raw bytes of a mail into the plain fields of ReceivedMail: Poco parses the message,
 * StringPartHandler gathers the parts, and the header helpers pick out the recipient. The
 * attachment helpers work on a stored disposition afterwards; the name taken from it is returned
 * as sent, so the plain-name test is a separate step for the caller.
 */
#include "MailReading.h"

#include "StringPartHandler.h"

#include <Poco/Net/MailMessage.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <sstream>

namespace Orvane {
namespace Core {

std::string firstAddress(const std::string& header)
{
    // The first entry: up to a comma outside quotes and angle brackets.
    std::string entry;
    bool quoted = false, angled = false;
    for (char c : header) {
        if (c == '"' && !angled) quoted = !quoted;
        if (!quoted && c == '<') angled = true;
        if (!quoted && c == '>') angled = false;
        if (c == ',' && !quoted && !angled) break;
        entry += c;
    }
    // The last bracket counts, so one inside a quoted display name is passed over: "a<b" <x> gives
    // x. Without a closing bracket the rest of the entry is taken.
    const std::string::size_type open = entry.rfind('<');
    if (open != std::string::npos) {
        const std::string::size_type close = entry.find('>', open);
        entry = entry.substr(open + 1,
                             close == std::string::npos ? std::string::npos : close - open - 1);
    }
    return Poco::trim(entry);
}

void readMail(const std::string& bytes, ReceivedMail& mail)
{
    std::istringstream in(bytes);
    Poco::Net::MailMessage message;
    StringPartHandler parts;
    // Parsing comes before the first assignment, so an exception here leaves the caller's record
    // untouched.
    message.read(in, parts);
    mail.sender = message.getSender();
    mail.firstRecipient = firstAddress(message.get(Poco::Net::MailMessage::HEADER_TO, ""));
    mail.hasRecipient = !mail.firstRecipient.empty();
    mail.subject = message.getSubject();
    mail.multipart = message.isMultipart();
    mail.content = message.getContent();
    mail.bodies = parts.bodies;
    mail.dispositions = parts.dispositions;
    mail.types = parts.types;
}

std::string attachmentFileName(const std::string& disposition)
{
    const int options = Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM;
    const Poco::StringTokenizer fields(disposition, ";", options);
    const Poco::StringTokenizer pair(fields[1], "=", options);
    std::string name = pair[1];
    // For attachment; filename="a.txt" the second field is filename="a.txt", its second token
    // "a.txt" with quotes, and the result a.txt.
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    return name;
}

bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

}  // namespace Core
}  // namespace Orvane

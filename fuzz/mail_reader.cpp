// libFuzzer target: the reading of a fetched mail (headers, MIME parts, the first recipient)
// and of an attachment's file name from its "Content-Disposition".
//
// Reading either throws a Poco exception or gives texts no larger than the mail they came
// from; a file name taken as plain never leaves its folder.

#include "MailReading.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Orvane::Core::ReceivedMail mail;
    try {
        Orvane::Core::readMail(bytes, mail);
    } catch (const Poco::Exception&) {
        return 0;
    } catch (...) {
        std::abort();  // only Poco exceptions are caught by the service's callers
    }
    if (mail.bodies.size() != mail.dispositions.size() || mail.bodies.size() != mail.types.size())
        std::abort();
    if (mail.firstRecipient.size() > size || mail.subject.size() > size) std::abort();
    for (const std::string& disposition : mail.dispositions) {
        std::string name;
        try {
            name = Orvane::Core::attachmentFileName(disposition);
        } catch (const Poco::Exception&) {
            continue;
        }
        if (Orvane::Core::isPlainFileName(name) &&
            (name.find('/') != std::string::npos || name == ".." || name == "."))
            std::abort();
    }
    return 0;
}

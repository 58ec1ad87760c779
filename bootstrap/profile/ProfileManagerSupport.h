#pragma once
// Private helpers of the profile manager's sources.

#include "orvane/dispatch/Accessors.h"
#include "orvane/message/Message.h"
#include "orvane/replies/PoManagerAccessor.h"

#include <Poco/Logger.h>

#include <string>

namespace Orvane {
namespace Data {
namespace ProfileManagerSupport {

/// The logger of the profile manager's lines: "UserManager".
inline Poco::Logger& logger() { return Poco::Logger::get("UserManager"); }

/// The text in the current language.
inline std::string translate(const std::string& text)
{
    return Orvane::PoManager()->getTranslation(text);
}

/// Queues the message on the main dispatcher; never waits for its handling.
inline void post(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

/// The text with every ASCII capital in lower case.
inline std::string lowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

/// A profile name that names one folder inside "profiles": not empty, no separator, not
/// "." or "..". Anything else could open a database planted elsewhere.
inline bool staysInProfiles(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           name.find('\0') == std::string::npos;
}

}  // namespace ProfileManagerSupport
}  // namespace Data
}  // namespace Orvane

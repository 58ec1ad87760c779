#pragma once
// Private helpers of the command service's handlers: their logger and qualified names, the
// translation of reply texts, what a request's key says, the result envelope, form values and
// the small XML elements of the replies.

#include "orvane/message/Message.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace System {
namespace CommandSupport {

/// What a handler's log lines put before its name: "Orvane::System::UserManager::".
const char* const kQualified = "Orvane::System::UserManager::";

/// The resource archive in the working folder (documents, default pictures, branding).
const char* const kResources = "resources.zip";

/// Request locations as a key's `authLocation` gives them: on this computer, from a trusted
/// network, through the relay tunnel.
const int kLocationLocal = Data::AuthKey::AUTH_LOCATION_LOCAL;
const int kLocationTrusted = Data::AuthKey::AUTH_LOCATION_TRUSTED;
const int kLocationRelay = Data::AuthKey::AUTH_LOCATION_RELAYED;

/// The reply text of a log-in refused because its client is locked out, as the profile
/// log-in words it.
const char* const kTooManyAttempts = "Too many attempts";

/// The logger of the command service: "UserManager".
inline Poco::Logger& logger() { return Poco::Logger::get("UserManager"); }

/// The handler's qualified name: `kQualified` + `handler`.
inline std::string qualified(const char* handler) { return std::string(kQualified) + handler; }

/// The text in the language of the "core" catalogue (the text itself when it has none).
inline std::string tr(const std::string& text) { return Orvane::PoManager()->getTranslation(text); }

/// The location of the request's key, as a number.
inline int locationOf(const Data::MessagePtr& message)
{
    return static_cast<int>(message->getAuthKey().authLocation());
}

/// The source of the request's key, as a number.
inline int sourceOf(const Data::MessagePtr& message)
{
    return static_cast<int>(message->getAuthKey().authSource());
}

/// The text of the request's query (field "HTTPRequest" of row "HTTPRequest"): the text after
/// "?", as the web server passed it; empty without one.
inline std::string queryText(const Data::MessagePtr& message)
{
    const Data::VariantRow* row = message->getVariantTable().findRow("HTTPRequest");
    const Data::VariantField* query = row ? row->find("HTTPRequest") : nullptr;
    return query && !query->isEmpty() ? query->getString() : std::string();
}

/// The role of the request's key, as a number.
inline int roleOf(const Data::MessagePtr& message)
{
    return static_cast<int>(message->getAuthKey().authRole());
}

/// The XML result envelope of `type` with the result `number` and the text `message`.
inline std::string result(const std::string& type, int number, const std::string& message)
{
    return Util::HTTP::getXMLResult(type, number, message);
}

/// The form's value, or "" when absent.
inline std::string optional(const Poco::Net::HTMLForm& form, const std::string& name)
{
    return form.has(name) ? form.get(name) : std::string();
}

/// Text a user typed as it may be stored and shown: tags removed, markup characters escaped.
inline std::string sanitized(const std::string& text) { return Util::sanitizeString(text, true); }

using Util::appendElement;

/// "<name>" + text + "</name>", the text escaped.
inline std::string element(const std::string& name, const std::string& text)
{
    std::string out;
    appendElement(out, name.c_str(), text);
    return out;
}

/// "<name>" + the number in decimal + "</name>".
inline std::string element(const std::string& name, Poco::Int64 number)
{
    return "<" + name + ">" + std::to_string(number) + "</" + name + ">";
}

}  // namespace CommandSupport
}  // namespace System
}  // namespace Orvane

/*
 * Talks to the identity service over HTTPS to check, create, recover and reset IDs, change an
 * email address and send mail. Each operation builds a query or a form, passes it to exchange(),
 * and reads the XML envelope that comes back. The int results share one scale: 1 is success, 0 a
 * failed exchange or unreadable reply, and 2, where used, a refusal by the service. Callers rely
 * on that split, since only a 0 makes the two-step operations try again with the other
 * domainServer value. Poco exceptions from the network are caught in the operations, not in
 * exchange().
 */
#include "orvane/profile/IdentityServiceClient.h"

#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/message/PeerID.h"
#include "orvane/net/IdentityEndpoint.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Checksum.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <istream>
#include <sstream>

namespace Orvane {
namespace Data {

// Characters that encode() escapes on top of those Poco always escapes. They include the ones that
// would end or split a query value, such as & and #.
const char* const IdentityServiceClient::RESERVED = "#:?/\\$@!^&*()-;'><=+";

namespace {

const char* const CHECKID_PATH = "/app/domain/checkid";
const char* const CREATEID_PATH = "/app/domain/createid";
const char* const RECOVER_PATH = "/app/domain/recoverprofile";
const char* const RESET_PATH = "/app/domain/resetprofile";
const char* const UPDATEEMAIL_PATH = "/app/domain/updateemail";
const char* const SENDEMAIL_PATH = "/app/domain/sendemail";

/// What the token-carrying replies show in the log instead of their message text.
const char* const WITHHELD = "[withheld]";

Poco::Logger& identityLogger() { return Poco::Logger::get("UserManager"); }

std::string translate(const std::string& text) { return Orvane::PoManager()->getTranslation(text); }

/// The whole body, read in blocks of 8,192 bytes.
std::string readBody(std::istream& in)
{
    std::string body;
    char block[8192];
    // The last read usually fails because the block is not filled, yet it has still delivered
    // bytes, so gcount() must be tested too. A body of 10,000 bytes arrives as 8,192 and then
    // 1,808; the next read yields 0 and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        body.append(block, static_cast<std::size_t>(in.gcount()));
    return body;
}

/// The body with the text of every "message" element replaced by a fixed mark, for the
/// log lines of replies that carry an authentication token.
std::string withoutMessages(const std::string& body)
{
    static const std::string open = "<message>", close = "</message>";
    std::string out;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type start = body.find(open, from);
        if (start == std::string::npos) break;
        const std::string::size_type end = body.find(close, start + open.size());
        // Copies up to and including the opening tag, so the log still shows that a message was
        // there.
        out.append(body, from, start + open.size() - from);
        out += WITHHELD;
        // An element that is never closed loses the whole rest of the body, so a reply cut off in
        // the middle of a token does not leak it into the log.
        if (end == std::string::npos) return out;
        // Resuming at the closing tag, not after it, lets the next copy carry that tag along.
        from = end;
    }
    out.append(body, from, std::string::npos);
    return out;
}

/// The user text of the peer id made of `id` and the domain (both lower-cased).
std::string userText(const std::string& id, const std::string& domain)
{
    return PeerID(id, domain).getUser();
}

/// Reads the envelope: true when it parsed; `success` and `message` as it says.
bool readEnvelope(const std::string& body, bool& success, std::string& message)
{
    // The type is read only because the parser delivers it. The other two outputs are reset first
    // so that no value from the caller survives a failed parse.
    std::string type;
    success = false;
    message.clear();
    return Util::HTTP::parseXMLResult(body, type, success, message);
}

/// Reads the answer to a posted form: 1 when the service accepted it, 2 with its reason in
/// `message` when it refused, 0 when the exchange failed. `sent`, `badStatus` and `refused`
/// begin the log lines of the reply, of a status other than 200 and of a refusal.
int readFormAnswer(int status, const std::string& body, const std::string& sent,
                   const std::string& badStatus, const std::string& refused, std::string& message)
{
    // The message parameter is written only on a refusal; with 0 or 1 it keeps what the caller had
    // in it.
    identityLogger().information(sent + " : Response: " + body);
    if (status != Poco::Net::HTTPResponse::HTTP_OK) {
        identityLogger().error(badStatus + ": Bad HTTP Get Status");
        return 0;
    }
    bool success = false;
    std::string text;
    if (!readEnvelope(body, success, text)) return 0;
    if (success) return 1;
    identityLogger().information(refused + ", Server response: " + text);
    message = text;
    return 2;
}

}  // namespace

// Makes a value fit for one query parameter: "a&b" becomes "a%26b" and so cannot start a second
// parameter.
std::string IdentityServiceClient::encode(const std::string& value)
{
    std::string out;
    Poco::URI::encode(value, RESERVED, out);
    return out;
}

IdentityServiceClient::IdentityServiceClient(std::string domain) : _domain(std::move(domain)) {}

// Sends one request and returns status and body as they came: a GET when the form is null,
// otherwise a POST of it. A status other than 200 is no error here and redirects are not followed,
// so judging the status is left to the caller. Connection, TLS and timeout failures leave as Poco
// exceptions.
IdentityServiceClient::Answer IdentityServiceClient::exchange(const std::string& url,
                                                              Poco::Net::HTMLForm* form)
{
    const Poco::URI uri(url);
    std::string target = uri.getPathAndQuery();
    // A request line needs a target, so a URL of a bare host asks for the root.
    if (target.empty()) target = "/";

    Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(),
                                          Orvane::SSLSettings()->clientContext());
    // Ten seconds for a single socket operation, not for the exchange as a whole; a slow but
    // steady reply may take longer.
    session.setTimeout(Poco::Timespan(10, 0));
    const std::shared_ptr<const Util::ProfileAccess> profile = Util::ProfileAccess::current();
    // The proxy has to be set before sendRequest(), which opens the connection.
    if (profile->getHTTPProxyEnabled())
        session.setProxy(profile->getHTTPProxyHost(),
                         static_cast<Poco::UInt16>(profile->getHTTPProxyPort()));

    Poco::Net::HTTPRequest request(form ? Poco::Net::HTTPRequest::HTTP_POST
                                        : Poco::Net::HTTPRequest::HTTP_GET,
                                   target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (form) {
        // prepareSubmit() fills in the headers that describe the form, and sendRequest() sends the
        // headers, so this order must stay. The form's content then goes into the stream that
        // sendRequest() returns.
        form->prepareSubmit(request);
        form->write(session.sendRequest(request));
    } else {
        session.sendRequest(request);
    }
    Poco::Net::HTTPResponse response;
    Answer answer;
    // receiveResponse() fills in the response, so the status is valid only after this line. The
    // stream belongs to the session, which is why the body is copied out before returning.
    answer.body = readBody(session.receiveResponse(response));
    answer.status = response.getStatus();
    return answer;
}

// A result of 1 means only that the service gave a readable answer, not that the ID is free or
// valid: the envelope's success flag is dropped here and the caller finds the verdict in the reply
// text.
int IdentityServiceClient::checkID(const std::string& id, bool domainServer, std::string& reply)
{
    try {
        const std::string lowerID = Poco::toLower(id);
        const std::string url = Util::identityServiceURL(_domain, domainServer, CHECKID_PATH) +
                                "?id=" + encode(lowerID);
        identityLogger().trace("CheckID URL  " + url);
        const Answer answer = exchange(url, nullptr);
        // Set before the status is judged, so the caller also gets the body of a failed request.
        reply = answer.body;
        identityLogger().information("CheckID for " + lowerID + " Sent : Response: " + answer.body);
        if (answer.status != Poco::Net::HTTPResponse::HTTP_OK) return 0;
        bool success = false;
        std::string message;
        return readEnvelope(answer.body, success, message) ? 1 : 0;
    } catch (const Poco::Exception& e) {
        identityLogger().error("Failed to CheckID " + e.displayText());
        // With no answer from the service, the reply is a failure envelope built here, so callers
        // can still parse it as XML.
        reply = Util::HTTP::getXMLResult("checkid", false, translate("failed to checkid"));
        return 0;
    }
}

// The second attempt overwrites the reply of the first, and its result is not looked at: when both
// fail, the caller receives the second failure.
std::string IdentityServiceClient::checkID(const std::string& id)
{
    std::string reply;
    if (checkID(id, true, reply) == 0) checkID(id, false, reply);
    return reply;
}

// On success the message holds the text the service sent; on a refusal, a translated explanation.
// An unreadable reply returns 0 and leaves the message alone. The HTTP status plays no part, only
// the envelope counts.
int IdentityServiceClient::doCreateProfile(const std::string& id, const std::string& email,
                                           std::string& message, bool domainServer)
{
    try {
        std::string url = Util::identityServiceURL(_domain, domainServer, CREATEID_PATH) +
                          "?id=" + encode(id) + "&email=" + encode(email);
        // The tag parameter is optional and is left off when the customization has no value or an
        // empty one.
        const VariantField* tag = Orvane::CustomizationManager()->getCustomizationValue("OEMTag");
        if (tag && !tag->getString().empty()) {
            std::ostringstream base64;
            Poco::Base64Encoder encoder(base64);
            // Turns off the line breaks the encoder would otherwise put into long output, which
            // have no place in a query value.
            encoder.rdbuf()->setLineLength(0);
            encoder << tag->getString();
            // Closing writes the last incomplete group and its padding, so it must come before
            // str(). A tag "abcd" gives "YWJjZA==", which encode() turns into "YWJjZA%3D%3D".
            encoder.close();
            url += "&tag=" + encode(base64.str());
        }
        const Answer answer = exchange(url, nullptr);
        identityLogger().trace("CreateID Sent : Response: " + withoutMessages(answer.body));
        bool success = false;
        std::string text;
        if (!readEnvelope(answer.body, success, text)) return 0;
        // Tested before the success flag, so a taken ID gets its own wording whatever that flag
        // says.
        if (text == "ID in use") {
            message = translate(
                "The Orvane ID you entered is already in use. Please choose an another ID.");
            return 2;
        }
        // The text is what a successful call hands back, so a success without one is treated as a
        // refusal.
        if (!success || text.empty()) {
            // The directory's own reason ("Bad Email", ...) follows the refusal when it gave one.
            message = translate("Failed to Create ID. Orvane DS Rejected Request");
            if (!text.empty()) message += ": " + text;
            return 2;
        }
        message = text;
        identityLogger().information("CreateID Success!");
        return 1;
    } catch (const Poco::Exception& e) {
        identityLogger().error("Failed to createID " + e.displayText());
        message = translate("Failed to Create ID. Check if you are connect to the Internet");
        return 0;
    }
}

bool IdentityServiceClient::createProfileOnline(const std::string& id, const std::string& email,
                                                std::string& message)
{
    const int result = doCreateProfile(id, email, message, true);
    // Both 1 and 2 are final: an ID the first server refused is not offered to the second. Only a
    // failed exchange goes on.
    if (result != 0) return result == 1;
    // The failed first attempt may have left its connection error here, which must not be shown
    // beside the second result.
    message.clear();
    return doCreateProfile(id, email, message, false) == 1;
}

// Asks with domainServer true only, with no second attempt. The recovery token goes out as given,
// whereas the operations that take an authToken send its hash.
int IdentityServiceClient::doRecoverProfile(const std::string& id, const std::string& email,
                                            const std::string& recoveryToken, std::string& message)
{
    try {
        Poco::Net::HTMLForm form;
        form.add("email", encode(email));
        form.add("id", userText(id, _domain));
        form.add("token", recoveryToken);
        const Answer answer =
            exchange(Util::identityServiceURL(_domain, true, RECOVER_PATH), &form);
        identityLogger().trace("Recover ID Sent : Response: " + withoutMessages(answer.body));
        bool success = false;
        std::string text;
        if (!readEnvelope(answer.body, success, text)) return 0;
        if (!success) {
            message = text;
            return 2;
        }
        // A success must bring the recovered text with it; without one the caller has nothing to
        // use and gets a refusal.
        if (text.empty()) {
            message = translate("Failed to Recover ID.");
            return 2;
        }
        message = text;
        identityLogger().information("RecoverID Success!");
        return 1;
    } catch (const Poco::Exception& e) {
        identityLogger().error("Failed to recoverID " + e.displayText());
        message = translate("Failed to Recover ID. Check if you are connect to the Internet");
        return 0;
    }
}

// Folds a refusal and a failed exchange into false; only the message can tell them apart.
bool IdentityServiceClient::recoverProfileOnline(const std::string& id, const std::string& email,
                                                 const std::string& recoveryToken,
                                                 std::string& message)
{
    return doRecoverProfile(id, email, recoveryToken, message) == 1;
}

// Sends no token, just the email and the user text derived from the ID. Success leaves the message
// unchanged.
int IdentityServiceClient::resetProfile(const std::string& id, const std::string& email,
                                        std::string& message)
{
    try {
        Poco::Net::HTMLForm form;
        form.add("email", encode(email));
        form.add("id", userText(id, _domain));
        const Answer answer = exchange(Util::identityServiceURL(_domain, true, RESET_PATH), &form);
        return readFormAnswer(answer.status, answer.body, "ResetProfile Sent", "ProfileManager",
                              "Failed Reset Profile", message);
    } catch (const Poco::Exception& e) {
        identityLogger().error("Failed Reset Profile " + e.displayText());
        message = translate("Failed Reset Profile. Check if you are connect to the Internet");
        return 0;
    }
}

int IdentityServiceClient::updateEmail(const std::string& email, const std::string& ownID,
                                       const std::string& authToken, std::string& message)
{
    try {
        Poco::Net::HTMLForm form;
        form.add("email", encode(email));
        form.add("id", ownID);
        // The service receives the SHA-1 hash of the token, so the token itself does not appear in
        // the form.
        form.add("token", Util::getSHA1Hash(authToken));
        const Answer answer =
            exchange(Util::identityServiceURL(_domain, true, UPDATEEMAIL_PATH), &form);
        return readFormAnswer(answer.status, answer.body, "Update Email Sent", "ProfileManager",
                              "Failed Update Email", message);
    } catch (const Poco::Exception& e) {
        identityLogger().error("Failed to Update Email " + e.displayText());
        message = translate("Failed to Update Email. Check if you are connect to the Internet");
        return 0;
    }
}

// The caller chooses the server and makes any second attempt itself. The error text is set only
// when the service refuses the mail; after a failed exchange it is unchanged and the reason is in
// the log alone.
int IdentityServiceClient::processEmail(const std::string& name, const std::string& to,
                                        const std::string& subject, const std::string& body,
                                        const std::string& replyTo, const std::string& ownID,
                                        const std::string& authToken, std::string& error,
                                        bool domainServer)
{
    try {
        Poco::Net::HTMLForm form;
        form.add("name", encode(name));
        form.add("toemail", encode(to));
        form.add("subject", encode(subject));
        form.add("message", encode(body));
        // Without a reply address the field is left out rather than sent empty.
        if (!replyTo.empty()) form.add("replyto", encode(replyTo));
        form.add("id", ownID);
        form.add("token", Util::getSHA1Hash(authToken));
        const Answer answer =
            exchange(Util::identityServiceURL(_domain, domainServer, SENDEMAIL_PATH), &form);
        return readFormAnswer(answer.status, answer.body, "Email Sent", "EmailManager",
                              "Failed to send Email", error);
    } catch (const Poco::Exception& e) {
        identityLogger().error("Failed to send email: " + e.displayText());
        return 0;
    }
}

}  // namespace Data
}  // namespace Orvane

/*
 * Routes each request under one path prefix to a handler chosen by the rest of the path, and wraps
 * the handler's outcome in an envelope with 1 or 0 and a message. An account starts at creation; a
 * reset stores and mails a recovery token, and a recovery trades that token for a new
 * authentication token. Handlers that change an existing account copy it, edit the copy and put it
 * back under the mutex that guards the store.
 */
#include "identity/IdentityService.h"

#include "common/Envelope.h"
#include "common/Secrets.h"
#include "identity/AddressProbe.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>

namespace Orvane {
namespace Services {

const char* const IdentityService::PREFIX = "/app/domain/";

namespace {

// One text for an unknown id and for a wrong token, so the reply does not tell which of them
// failed.
const char* const AUTH_FAILED = "Authentication failed";

std::string lower(const std::string& text) { return Poco::toLower(text); }

// Expects text that already went through lower(): "North" fails here, "north" passes.
bool validID(const std::string& id)
{
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Checks the shape only: exactly one "@" with something on both sides, no blank, tab or line
// break, at most 254 bytes. "a@b" passes; "@b", "a@" and "a@b@c" do not.
bool validEmail(const std::string& email)
{
    const std::string::size_type at = email.find('@');
    return !email.empty() && email.size() <= 254 && at != std::string::npos && at > 0 &&
           at + 1 < email.size() && email.find('@', at + 1) == std::string::npos &&
           email.find_first_of("\r\n\t ") == std::string::npos;
}

/// A value the client percent-encodes: once decoded in a query, twice in a form.
std::string encodedValue(const ServiceRequest& request, const std::string& name)
{
    return request.method == "POST" ? request.encodedField(name) : request.field(name);
}

// Creates the folder along with missing parents and returns its path. The constructor calls this
// inside its initialisers, so each folder exists before the member that uses it is built.
std::string folder(const std::string& dataFolder, const std::string& name)
{
    Poco::Path path(Poco::Path(dataFolder).makeDirectory());
    path.pushDirectory(name);
    Poco::File(path).createDirectories();
    return path.toString();
}

}  // namespace

IdentityService::IdentityService(const std::string& dataFolder)
    : _dataFolder(dataFolder),
      _accounts(Poco::Path(folder(dataFolder, "identity"), "accounts.json").toString()),
      _mailbox(folder(dataFolder, "mailbox"))
{
}

// Recreates "identity" so that the next put has a folder to write into. The accounts file is not
// deleted here: if it is still on disk, a restart before the next put loads the old accounts
// again.
void IdentityService::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    folder(_dataFolder, "identity");
    _accounts.clear();
    _mailbox.reset();
}

bool IdentityService::handles(const std::string& path) const
{
    return path.compare(0, std::string(PREFIX).size(), PREFIX) == 0;
}

// Call only with a path that handles() accepted, because the prefix is cut off by length without a
// check: "/app/domain/checkid" leaves "checkid". Operation names are matched exactly, including
// case.
ServiceReply IdentityService::handle(const ServiceRequest& request)
{
    const std::string operation = request.path.substr(std::string(PREFIX).size());
    ServiceReply reply;
    try {
        if (operation == "checkid")
            reply.body = checkID(request);
        else if (operation == "createid")
            reply.body = createID(request);
        else if (operation == "resetprofile")
            reply.body = resetProfile(request);
        else if (operation == "recoverprofile")
            reply.body = recoverProfile(request);
        else if (operation == "updateemail")
            reply.body = updateEmail(request);
        else if (operation == "sendemail")
            reply.body = sendEmail(request);
        else if (operation == "checkorvaneurl")
            reply.body = checkURL(request);
        else {
            reply.status = 404;
            reply.contentType = "text/plain";
            reply.body = "not found";
        }
    } catch (const Poco::Exception& e) {
        // A request that a handler refuses is still an ordinary reply, with 0 in its envelope; 500
        // is kept for Poco exceptions raised on the way.
        reply.status = 500;
        reply.contentType = "text/plain";
        reply.body = "internal error: " + e.displayText();
    }
    return reply;
}

// The answer holds only for the moment of the lookup. Another request may take the id before this
// client registers it, so createID looks again.
std::string IdentityService::checkID(const ServiceRequest& request)
{
    const std::string id = lower(request.field("id"));
    if (!validID(id)) return envelope("checkid", 0, "Bad ID");
    std::lock_guard<std::mutex> lock(_mutex);
    if (_accounts.find(id)) return envelope("checkid", 0, "ID in use");
    return envelope("checkid", 1, "ID available");
}

// Returns a copy, which stays valid after the lock is released. It locks the mutex itself, so it
// must not be called by code already holding it.
std::string IdentityService::tokenOf(const std::string& id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Account* account = _accounts.find(lower(id));
    return account ? account->token : std::string();
}

std::string IdentityService::createID(const ServiceRequest& request)
{
    const std::string id = lower(request.field("id"));
    const std::string email = encodedValue(request, "email");
    if (!validID(id)) return envelope("createid", 0, "Bad ID");
    if (!validEmail(email)) return envelope("createid", 0, "Bad Email");
    // The lookup and the put share one lock, so two simultaneous requests for the same id cannot
    // both succeed.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_accounts.find(id)) return envelope("createid", 0, "ID in use");
    Account account;
    account.email = email;
    account.tag = encodedValue(request, "tag");
    account.token = randomToken();
    _accounts.put(id, account);
    return envelope("createid", 1, account.token);
}

// Leaves the authentication token alone, so it keeps working until recoverProfile replaces it. A
// second reset overwrites the recovery token, and only the one mailed last is then accepted.
std::string IdentityService::resetProfile(const ServiceRequest& request)
{
    const std::string id = lower(request.field("id"));
    const std::string email = encodedValue(request, "email");
    std::lock_guard<std::mutex> lock(_mutex);
    const Account* found = _accounts.find(id);
    // An empty address is refused by itself, since an account loaded without an "email" field
    // would otherwise match it.
    if (!found || email.empty() || lower(found->email) != lower(email))
        return envelope("resetprofile", 0, "ID and Email do not match");
    Account account = *found;
    account.recoveryToken = randomToken();
    // Stored before the mail is delivered, so a token that reaches the reader is already on file.
    _accounts.put(id, account);

    Mail mail;
    mail.fromName = "Orvane Identity Service";
    mail.to = account.email;
    mail.subject = "Orvane profile reset";
    mail.body = "A reset of the Orvane ID " + id +
                " was asked for.\r\nRecovery token: " + account.recoveryToken + "\r\n";
    _mailbox.deliver(mail);
    return envelope("resetprofile", 1, "Reset mail sent");
}

std::string IdentityService::recoverProfile(const ServiceRequest& request)
{
    const std::string id = lower(request.field("id"));
    const std::string email = encodedValue(request, "email");
    const std::string token = request.field("token");
    std::lock_guard<std::mutex> lock(_mutex);
    const Account* found = _accounts.find(id);
    // An empty stored recovery token means no reset is pending; without that test a request with
    // an empty token would match it.
    if (!found || lower(found->email) != lower(email) || found->recoveryToken.empty() ||
        token != found->recoveryToken)
        return envelope("recoverprofile", 0, "ID, Email or recovery token do not match");
    Account account = *found;
    // Clearing the token makes it work once. The new authentication token also ends the use of the
    // old one, as authenticated() compares against the stored token.
    account.recoveryToken.clear();
    account.token = randomToken();
    _accounts.put(id, account);
    return envelope("recoverprofile", 1, account.token);
}

// Takes no lock: the caller must hold _mutex, and may use the returned pointer only while holding
// it. The digest is compared as exact text, so its letter case has to match what sha1Hex produces.
const Account* IdentityService::authenticated(const ServiceRequest& request) const
{
    const Account* account = _accounts.find(lower(request.field("id")));
    if (!account || request.field("token") != sha1Hex(account->token)) return nullptr;
    return account;
}

std::string IdentityService::updateEmail(const ServiceRequest& request)
{
    const std::string email = encodedValue(request, "email");
    std::lock_guard<std::mutex> lock(_mutex);
    const Account* found = authenticated(request);
    if (!found) return envelope("updateemail", 0, AUTH_FAILED);
    // Checked after authentication, so a caller who fails that gets the same answer whatever
    // address was sent.
    if (!validEmail(email)) return envelope("updateemail", 0, "Bad Email");
    Account account = *found;
    account.email = email;
    _accounts.put(lower(request.field("id")), account);
    return envelope("updateemail", 1, "Email updated");
}

std::string IdentityService::sendEmail(const ServiceRequest& request)
{
    Mail mail;
    mail.fromName = encodedValue(request, "name");
    mail.to = encodedValue(request, "toemail");
    mail.subject = encodedValue(request, "subject");
    mail.body = encodedValue(request, "message");
    mail.replyTo = encodedValue(request, "replyto");
    mail.senderID = lower(request.field("id"));
    {
        // Held for the authentication only. The mailbox has its own lock, so writing a mail does
        // not hold up account requests.
        std::lock_guard<std::mutex> lock(_mutex);
        if (!authenticated(request)) return envelope("sendemail", 0, AUTH_FAILED);
    }
    if (!validEmail(mail.to)) return envelope("sendemail", 0, "Bad Email");
    _mailbox.deliver(mail);
    return envelope("sendemail", 1, "Email sent");
}

std::string IdentityService::checkURL(const ServiceRequest& request)
{
    {
        // Released before the probe, which may wait on the network for seconds while other
        // requests need the accounts.
        std::lock_guard<std::mutex> lock(_mutex);
        if (!authenticated(request)) return envelope("checkurl", 0, AUTH_FAILED);
    }
    const bool https = request.field("https") == "1";
    int port = 0;
    if (!Poco::NumberParser::tryParse(request.field("port"), port) || port < 1 || port > 65535)
        return envelope("checkurl", 0, "Bad Port");
    const std::string host = request.clientHost.find(':') == std::string::npos
                                 ? request.clientHost
                                 : "[" + request.clientHost + "]";
    const std::string url = std::string(https ? "https" : "http") + "://" + host + ":" +
                            std::to_string(port) + "/";
    if (webServerAnswers(request.clientHost, port, https, _probeTimeout))
        return envelope("checkurl", 1, url);
    return envelope("checkurl", 0, "Not reachable: " + url);
}

}  // namespace Services
}  // namespace Orvane

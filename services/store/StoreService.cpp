/*
 * Checks store logins and hands out each account's app list, answering from accounts.json, which
 * is read anew for each field, so edits show without a restart. A request is logged with its
 * password masked, the part of its path after PREFIX picks the operation, and the reply is built
 * from the account's fields. A missing account or field reads as an empty text, and the login
 * check has to allow for that. Appends to the log are serialised by a mutex.
 */
#include "store/StoreService.h"

#include "common/Envelope.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/StreamCopier.h>

#include <fstream>

namespace Orvane {
namespace Services {

const char* const StoreService::PREFIX = "/api/test/";

namespace {

/// The account's field, "" when there is no such account or field.
std::string accountField(const std::string& file, const std::string& user, const std::string& field)
{
    // No file means no accounts, so a fresh data folder answers as for an unknown user. A file
    // that is not a JSON object throws a Poco exception instead, which handle turns into a 500.
    if (!Poco::File(file).exists()) return std::string();
    Poco::FileInputStream in(file);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    Poco::JSON::Object::Ptr root =
        Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    Poco::JSON::Object::Ptr account = root->getObject(user);
    return account ? account->optValue<std::string>(field, "") : std::string();
}

/// The target with the value of every "password" parameter replaced by "*".
std::string masked(const std::string& target)
{
    std::string out = target;
    // The leading "?" or "&" spares parameters whose names merely end in "password":
    // "?password=a&b=1" becomes "?password=*&b=1", while "?oldpassword=a" stays.
    for (const char* key : {"?password=", "&password="}) {
        std::string::size_type at = 0;
        while ((at = out.find(key, at)) != std::string::npos) {
            const std::string::size_type start = at + std::char_traits<char>::length(key);
            const std::string::size_type end = out.find('&', start);
            out.replace(start, (end == std::string::npos ? out.size() : end) - start, "*");
            at = start;
        }
    }
    return out;
}

}  // namespace

StoreService::StoreService(const std::string& dataFolder) : _folder(dataFolder + "/store")
{
    Poco::File(_folder).createDirectories();
}

void StoreService::reset() { Poco::File(_folder).createDirectories(); }

bool StoreService::handles(const std::string& path) const
{
    return path.compare(0, std::string(PREFIX).size(), PREFIX) == 0;
}

ServiceReply StoreService::handle(const ServiceRequest& request)
{
    log(request.target);
    // The path must be one that handles accepts: substr throws std::out_of_range on a path shorter
    // than the prefix, and the try block has not begun yet.
    const std::string operation = request.path.substr(std::string(PREFIX).size());
    const std::string accounts = _folder + "/accounts.json";
    // The client encodes each value before the query encodes it again.
    const std::string user = request.encodedField("username");
    ServiceReply reply;
    try {
        if (operation == "checkcredentials.php") {
            const std::string password = request.encodedField("password");
            const std::string pass = accountField(accounts, user, "pass");
            // An unknown user's stored password reads as "", so the test for an empty password is
            // what stops an unknown name without a password from being accepted.
            const bool accepted = !user.empty() && !request.field("seed").empty() &&
                                  !password.empty() &&
                                  password == accountField(accounts, user, "password");
            reply.body = accepted
                             ? "<result><code>1</code><pass>" + escapeXml(pass) + "</pass></result>"
                             : "<result><code>0</code></result>";
        } else if (operation == "getapps.php") {
            reply.body = accountField(accounts, user, "apps");
        } else {
            reply.status = 404;
            reply.contentType = "text/plain";
            reply.body = "not found";
        }
    } catch (const Poco::Exception& e) {
        reply.status = 500;
        reply.contentType = "text/plain";
        reply.body = "internal error: " + e.displayText();
    }
    return reply;
}

void StoreService::log(const std::string& target)
{
    // The stream is declared after the lock, so it is flushed and closed before the next thread
    // may append.
    std::lock_guard<std::mutex> lock(_logMutex);
    std::ofstream out((_folder + "/requests.log").c_str(), std::ios::app);
    out << masked(target) << "\n";
}

}  // namespace Services
}  // namespace Orvane

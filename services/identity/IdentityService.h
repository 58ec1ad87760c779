#pragma once
// IdentityService: the stand-in for the identity service under "/app/domain/".

#include "common/RemoteService.h"
#include "identity/AccountStore.h"
#include "identity/Mailbox.h"

#include <mutex>
#include <string>

namespace Orvane {
namespace Services {

/// Registers profile ids and answers the requests the Orvane client makes of the identity
/// service, each with the command-result envelope:
/// - "checkid" (id): result 1 "ID available", or 0 "ID in use" / "Bad ID";
/// - "createid" (id, email, optional tag): result 1 with a new random authentication token
///   as the message, or 0 "ID in use" / "Bad ID" / "Bad Email";
/// - "resetprofile" (email, id): when the e-mail is the one on file, mails a recovery token
///   to it (result 1 "Reset mail sent"), else 0;
/// - "recoverprofile" (email, id, token = that recovery token): result 1 with a new
///   authentication token (the recovery token is then used up), else 0;
/// - "updateemail" (email, id, token): changes the address on file;
/// - "sendemail" (name, toemail, subject, message, optional replyto, id, token): delivers
///   the mail into the mailbox;
/// - "checkorvaneurl" (id, token, https, port): tries "GET /" with that scheme and port at
///   the caller's address; result 1 with the address tried, or 0.
/// "token" of the last three is the SHA-1 hex digest of the id's authentication token;
/// result 0 "Authentication failed" when it does not match. Ids are taken in lower case and
/// must be 1 to 64 ASCII letters and digits. Values the client percent-encodes are read
/// once decoded from a query and twice decoded from a form. State: "identity/accounts.json"
/// and the mails in "mailbox/" of the data folder.
class IdentityService : public RemoteService {
public:
    /// The path prefix the service answers.
    static const char* const PREFIX;

    /// Keeps its state in `dataFolder` (created when missing).
    explicit IdentityService(const std::string& dataFolder);

    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override;

    /// The authentication token of the account `id` (in any case), or "" when there is none.
    std::string tokenOf(const std::string& id);

    /// Seconds the address check waits for an answer.
    void setProbeTimeout(int seconds) { _probeTimeout = seconds; }

private:
    std::string checkID(const ServiceRequest& request);
    std::string createID(const ServiceRequest& request);
    std::string resetProfile(const ServiceRequest& request);
    std::string recoverProfile(const ServiceRequest& request);
    std::string updateEmail(const ServiceRequest& request);
    std::string sendEmail(const ServiceRequest& request);
    std::string checkURL(const ServiceRequest& request);

    /// The account of the request's id when its "token" proves it; null otherwise.
    const Account* authenticated(const ServiceRequest& request) const;

    std::string _dataFolder;
    std::mutex _mutex;  // guards the accounts
    AccountStore _accounts;
    Mailbox _mailbox;
    int _probeTimeout = 5;
};

}  // namespace Services
}  // namespace Orvane

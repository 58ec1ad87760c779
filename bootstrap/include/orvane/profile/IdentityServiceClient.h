#pragma once
// IdentityServiceClient: the requests Orvane makes of the identity service of a domain.

#include <Poco/Net/HTMLForm.h>

#include <string>

namespace Orvane {
namespace Data {

/// One synchronous HTTPS exchange per request with the identity service of a domain, at
/// its domain server (the domain with ":24465" unless it names a port) or at the plain
/// domain (see Util::identityServiceURL). Connections use the process's verifying client
/// context, a 10-second timeout and the profile's HTTP proxy when one is set. Replies are
/// read whole and must be the command-result envelope. Results: 1 the service answered and
/// agreed, 2 it answered and refused (final), 0 no usable answer (transport failure, a
/// refused status where one is required, or a body that is not the envelope); only 0 is
/// worth a second attempt. Only POCO's exceptions are caught. Logs on "UserManager"; the
/// authentication tokens that registration and recovery return are never logged. Holds
/// nothing but the domain: callers serialise as they need.
class IdentityServiceClient {
public:
    /// The characters percent-encoded in the values sent (one backslash among them).
    static const char* const RESERVED;

    /// `value` percent-encoded with RESERVED (letters, digits, "-", "_", ".", "~" stay).
    static std::string encode(const std::string& value);

    /// Speaks to the identity service of `domain`: a host name, optionally ":" and a port.
    explicit IdentityServiceClient(std::string domain);

    /// Whether the lower-cased id is free: GET "/app/domain/checkid?id=" + the encoded id.
    /// `reply` gets the body (before any test); a caught exception gives the "checkid"
    /// failure envelope. 1 when the status is 200 and the body is an envelope (whatever its
    /// result), else 0.
    int checkID(const std::string& id, bool domainServer, std::string& reply);
    /// checkID at the domain server, then at the plain domain when that gave 0; the reply
    /// of the last attempt.
    std::string checkID(const std::string& id);

    /// Registers `id` (GET "createid" with the encoded e-mail and, when the customisation
    /// has an "OEMTag", the encoded Base64 of it); the status is not tested. 1 with the
    /// authentication token (never empty) in `message`; 2 with the translated refusal ("ID
    /// in use" wins over the result), followed by ": " and the directory's reason when it
    /// refused with one; 0 with the translated failure.
    int doCreateProfile(const std::string& id, const std::string& email, std::string& message,
                        bool domainServer);
    /// doCreateProfile at the domain server, then (message cleared) at the plain domain when
    /// that gave 0; true when the last attempt gave 1.
    bool createProfileOnline(const std::string& id, const std::string& email, std::string& message);

    /// Recovers `id` with a recovery token (POST "recoverprofile" to the domain server); the
    /// status is not tested. 1 with the new authentication token in `message`; 2 with the
    /// service's message, or the translated "Failed to Recover ID." for an empty token; 0.
    int doRecoverProfile(const std::string& id, const std::string& email,
                         const std::string& recoveryToken, std::string& message);
    /// doRecoverProfile == 1; there is no second attempt.
    bool recoverProfileOnline(const std::string& id, const std::string& email,
                              const std::string& recoveryToken, std::string& message);

    /// Asks for a reset of `id` (POST "resetprofile" to the domain server); status 200 is
    /// required. 1 (message untouched), 2 with the service's message, or 0.
    int resetProfile(const std::string& id, const std::string& email, std::string& message);

    /// Changes the address on file of the profile `ownID` (the user text of its peer id),
    /// proven by the SHA-1 of its authentication token (POST "updateemail" to the domain
    /// server); status 200 required; results as resetProfile.
    int updateEmail(const std::string& email, const std::string& ownID,
                    const std::string& authToken, std::string& message);

    /// Has the service send an e-mail on behalf of `ownID` (POST "sendemail"; "replyto" only
    /// when not empty); status 200 required. 1; 2 with the service's message in `error`; 0
    /// (`error` untouched).
    int processEmail(const std::string& name, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& replyTo, const std::string& ownID,
                     const std::string& authToken, std::string& error, bool domainServer);

    /// The domain asked.
    const std::string& domain() const { return _domain; }

private:
    struct Answer {
        int status = 0;
        std::string body;
    };

    /// One exchange: GET when `form` is null, else POST of the form.
    Answer exchange(const std::string& url, Poco::Net::HTMLForm* form);

    std::string _domain;
};

}  // namespace Data
}  // namespace Orvane

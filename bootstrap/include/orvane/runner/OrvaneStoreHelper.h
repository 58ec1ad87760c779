#pragma once
// OrvaneStoreHelper: the application store's client.

#include <string>

namespace Orvane {
namespace Plugin {

/// Checks a store account's user name and password with the application store, keeps the
/// store's pass value for it in the logged-in profile's configuration ("PROFILE",
/// "ORVANESTOREUSERNAME" and "ORVANESTOREPASSWORD"), and fetches the account's application
/// list. The store is reached over HTTPS (the process's verifying client context, 10 s
/// time-out, the profile's proxy) at the address of the setting "StoreURL"; with none set
/// every request fails. Each field value is percent-encoded once before the form encodes it
/// again. Stateless: make one for each use, on any thread. Never throws; failures answer
/// false with their log lines (the head of each reply is logged, without its pass values). A
/// reply longer than the setting "MaxStoreReplyBytes" (1 MiB by default) is a failure.
class OrvaneStoreHelper {
public:
    OrvaneStoreHelper() = default;

    /// True when the store accepts the credentials; `pass` then holds the store's pass value.
    bool doVerify(const std::string& userName, const std::string& password, std::string& pass);
    /// True, with the store's reply passed on unchanged, when the store answers 200 with a
    /// body.
    bool getAppsList(const std::string& userName, std::string& reply);
    /// Forgets the stored credentials, checks the new ones and stores the user name and the
    /// pass value when the store accepts them; the check's result.
    bool setOrvaneStoreCredentials(const std::string& userName, const std::string& password);
    /// Stores empty texts under both names.
    void clearOrvaneStoreCredentials();
    /// The stored user name ("" when none); true when both stored values are non-empty.
    bool isOrvaneStoreCredentialsSet(std::string& userName);
    /// Both stored values; true when both are non-empty.
    bool getOrvaneStoreCredentials(std::string& userName, std::string& pass);
};

}  // namespace Plugin
}  // namespace Orvane

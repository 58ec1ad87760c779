#pragma once
// StoreService: the stand-in for the application store (HTTPS).

#include "common/RemoteService.h"

#include <mutex>
#include <string>

namespace Orvane {
namespace Services {

/// Answers the two requests of Orvane's store client below PREFIX, from the accounts in
/// "store/accounts.json" of the data folder (read at each request; an object of user names,
/// each with "password", "pass" and "apps" texts):
/// - "checkcredentials.php" (username, password, seed, each percent-encoded by the client
///   before the query encodes it again): "<result><code>1</code><pass>" + the account's
///   pass value + "</pass></result>" when the user name and password are an account's and a
///   seed came, else "<result><code>0</code></result>";
/// - "getapps.php" (username): the account's "apps" text, an empty body for an unknown name.
/// Every request target is appended to "store/requests.log", with the password's value
/// replaced by "*".
class StoreService : public RemoteService {
public:
    /// The path prefix the service answers.
    static const char* const PREFIX;

    /// Keeps its state in `dataFolder`'s "store" folder (created when missing).
    explicit StoreService(const std::string& dataFolder);

    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override;

private:
    void log(const std::string& target);

    std::string _folder;
    std::mutex _logMutex;
};

}  // namespace Services
}  // namespace Orvane

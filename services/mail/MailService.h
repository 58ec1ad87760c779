#pragma once
// MailService: the stand-in for the peer mail endpoint (greeting, fetch, acknowledgement).

#include "common/RemoteService.h"

#include <map>
#include <mutex>
#include <string>

namespace Orvane {
namespace Services {

/// Answers "/mailhelo.php", "/getmail.php" and "/mailok.php" as a test scripts them in the
/// data folder's "mail" folder: the Nth request (from 1) to "/NAME.php" is answered from the
/// file "mail/NAME/N", else from "mail/NAME/default", else with 404 and no header. A file
/// holds the status on its first line, then header lines "Name: value", an empty line and
/// the body as it is sent. Every request is appended to "mail/requests.log" as a line: the
/// request target (path and query, as sent) and the status, separated by a blank.
class MailService : public RemoteService {
public:
    /// Keeps its files in `dataFolder`'s "mail" folder (created when missing).
    explicit MailService(const std::string& dataFolder);

    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override;

    /// A reply read from a script file's bytes; false when the first line holds no status.
    static bool parseScripted(const std::string& text, ServiceReply& reply);

private:
    std::string _folder;
    std::mutex _mutex;
    std::map<std::string, int> _counts;
};

}  // namespace Services
}  // namespace Orvane

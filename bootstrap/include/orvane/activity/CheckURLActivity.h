#pragma once
// CheckURLActivity: asks the directory server to check this computer's public address.

#include "orvane/activity/OwnedActivity.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Util {

/// A background job that posts this computer's identity ("id"), lookup token ("token",
/// the SHA-1 of the profile value LOOKUP/AUTHTOKEN), and the scheme ("https") and port
/// ("port") under which its web server is reached to the directory server's
/// "/app/domain/checkorvaneurl" over HTTPS, and answers the waiting web request (by its
/// sync-proxy token) with the server's body, or with the "checkid" failure envelope when no
/// usable answer came. A non-200 answer from the first address (the domain with the
/// directory port 24465 unless it names a port) makes it try the domain as stored (port 443
/// unless it names one); every other failure answers at once. Exactly one reply is posted.
/// Runs on a thread of its own; deleting the object stops it and joins that thread.
class CheckURLActivity {
public:
    /// Stores the waiting request's sync-proxy token; does not start.
    explicit CheckURLActivity(const std::string& token);
    /// Stops the activity and waits for it to end.
    virtual ~CheckURLActivity();
    CheckURLActivity(const CheckURLActivity&) = delete;
    CheckURLActivity& operator=(const CheckURLActivity&) = delete;

    /// The activity: start, running state, stop, wait.
    OwnedActivity<CheckURLActivity>& activity() { return _activity; }

    /// The address of the first attempt ("https://" + domain with ":24465" unless it names
    /// a port + path) or of the second ("https://" + domain as stored + path).
    static std::string checkURL(const std::string& domain, bool firstAttempt);

protected:
    /// Attempt one; attempt two when the first asks for it.
    void run();
    /// Opens the HTTPS session of one attempt to the address's host and port with the
    /// process's verifying client context. A subclass that overrides it must wait for the
    /// activity in its own destructor.
    virtual std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri);

private:
    /// One attempt; false (nothing replied) asks for the second attempt.
    bool doActivity(bool firstAttempt);
    void reply(const std::string& body);

    const std::string _token;
    OwnedActivity<CheckURLActivity> _activity;
};

}  // namespace Util
}  // namespace Orvane

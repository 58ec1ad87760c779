#pragma once
// CheckURLActivity: asks the directory server to check this computer's public address.

#include "orvane/activity/JoinableActivity.h"

#include <Poco/Activity.h>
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
/// directory port 24465 unless it names a port) makes it try the plain domain (the setting
/// "DomainHTTPSPort", default 443, unless it names a port); every other failure answers at
/// once. Exactly one reply is posted.
/// Runs on the default thread pool; deleting the object stops it and waits until its thread
/// has left it, so an owner may delete it as soon as it no longer runs.
class CheckURLActivity {
public:
    /// Stores the waiting request's sync-proxy token; does not start.
    explicit CheckURLActivity(const std::string& token);
    /// Stops the activity and waits for it to end.
    virtual ~CheckURLActivity();
    CheckURLActivity(const CheckURLActivity&) = delete;
    CheckURLActivity& operator=(const CheckURLActivity&) = delete;

    /// The activity: start, running state, stop, wait.
    Poco::Activity<CheckURLActivity>& activity() { return _activity; }

    /// The address of the first attempt (the domain server) or of the second (the plain
    /// domain), as identityServiceURL gives them.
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
    JoinableActivity<CheckURLActivity> _activity;
};

}  // namespace Util
}  // namespace Orvane

#pragma once
// RefreshLockActivity: keeps the sync server's lock alive while a sync cycle runs.

#include "OrvaneConnector.h"

#include "orvane/activity/InterruptibleActivity.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

/// Renews the lock of one client id ("/app/sync/refreshlock?&name=" + the id, encoded) every
/// "SyncLockRefreshSeconds" seconds (60; at least 1) on its own connection, until stopped;
/// it only logs the outcome. The request and the connection are made once by prepare(), on
/// the owner's thread, from the connector's base address and cookies; after that the
/// activity never touches the connector. Its pauses are slices of at most 2 seconds, so a
/// stop takes effect within one slice or when a renewal in progress has finished.
class RefreshLockActivity {
public:
    explicit RefreshLockActivity(const std::string& name);
    /// Stops the activity and waits for its body to end.
    ~RefreshLockActivity();
    RefreshLockActivity(const RefreshLockActivity&) = delete;
    RefreshLockActivity& operator=(const RefreshLockActivity&) = delete;

    /// Makes the request (GET, the connector's cookies) and the connection (HTTPS for an
    /// "https" base address, with no verification of the server's certificate; time-out 10
    /// seconds); false, nothing made, when the connector is not logged in.
    bool prepare(const std::shared_ptr<OrvaneConnector>& connector);

    /// Starts the body on the default thread pool.
    void start();
    /// Asks the body to stop and ends its pause; returns at once.
    void stop();
    /// Waits until the body has ended.
    void wait();
    bool isRunning() const;

    /// The body: pauses, renews, until stopped.
    void run();
    /// One renewal; true when the server's first "lock" record says "success" "true".
    bool doRefreshLock();

private:
    const std::string _name;
    Poco::Net::HTTPRequest _request;
    std::shared_ptr<Poco::Net::HTTPClientSession> _session;
    /// Last member: stopped and joined before the others go.
    Util::InterruptibleActivity<RefreshLockActivity> _activity;
};

}  // namespace Sync
}  // namespace Orvane

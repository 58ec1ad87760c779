#pragma once
// UpdatePluginActivity: updates every plug-in in the background.

#include "orvane/activity/InterruptibleActivity.h"

namespace Orvane {
namespace Patch {
class UpdateManager;
}  // namespace Patch

namespace Util {

/// Runs the update manager's updateAllPlugins once on the default thread pool, then pauses
/// 10 s before it ends, so that a poller sees it running a little longer. Stopping ends
/// the pause at once (not the pass). Deleting the object stops it and waits for its end.
class UpdatePluginActivity {
public:
    /// The pause after the pass, in milliseconds (through the activity's InterruptibleWait).
    static const long LINGER_MS = 10000;

    /// Keeps `manager`, which must outlive the activity; does not start.
    explicit UpdatePluginActivity(Patch::UpdateManager* manager);
    /// Stops the activity and waits for it to end.
    ~UpdatePluginActivity();
    UpdatePluginActivity(const UpdatePluginActivity&) = delete;
    UpdatePluginActivity& operator=(const UpdatePluginActivity&) = delete;

    /// The activity: start, running state, stop (call it on this type), wait.
    InterruptibleActivity<UpdatePluginActivity>& activity() { return _activity; }

protected:
    void run();

private:
    void doActivity();

    Patch::UpdateManager* _manager;
    InterruptibleActivity<UpdatePluginActivity> _activity;
};

}  // namespace Util
}  // namespace Orvane

/*
 * Runs timed sync cycles on one worker thread, with folder scans between them. Notifications of
 * folder changes, ended scans and wake-ups meet in one queue; run() takes them, collects a
 * finished scan, then decides on a cycle and on the next scan. Two flags link the halves:
 * _folderChanged asks for a scan, and a scan that finds changes sets _changesPending, which swaps
 * the normal interval for a random pause and holds back further scans until a download half
 * succeeds. The steps share _deltaRecords and _uploadRecords. stop() joins the thread before it
 * drops the connector the steps use.
 */
#include "FSWorker.h"

#include "SyncPacing.h"

#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Clock.h"
#include "orvane/message/Exceptions.h"
#include "orvane/util/XmlText.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Random.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const kWorkerRunName = "Orvane::Sync::FSWorker::run";
const char* const kLoginFailedNotice = "Failed to Login!";
const std::string kUntransferableNotice = "Not synchronised, its name cannot travel: ";

Poco::Logger& workerLog() { return Poco::Logger::get("Sync"); }

}  // namespace

// The last cycle's time starts at construction, so the first cycle also waits for its interval.
// The started event resets itself after a wait, so a later start() waits for its own thread.
FSWorker::FSWorker(const std::string& syncPath, const std::string& dataPath,
                   const boost::shared_ptr<FSSyncDB>& db)
    : _thread("Sync"),
      _startedEvent(true),
      _stopRequested(false),
      _syncPath(syncPath),
      _dataPath(dataPath),
      _db(db),
      _lastCycleTime(Util::Clock::now()),
      _lockHeld(false),
      _lockMayBeHeld(false),
      _authenticated(false),
      _folderChanged(false),
      _changesPending(false),
      _deltaReceived(false),
      _initialScanPending(false),
      _embedded(false),
      _syncInterval(normalInterval())
{
}

// The scan goes last because stop() leaves it alone, and its end callback uses this object and its
// queue. Virtual steps called from here resolve to this class's own versions.
FSWorker::~FSWorker()
{
    if (_threadStarted) stop();
    stopRefreshLock();
    if (_folderScan) {
        _folderScan->stop();
        _folderScan->wait();
        _folderScan.reset();
    }
    _connector.reset();
}

int FSWorker::normalInterval()
{
    return static_cast<int>(pacingSetting("SyncIntervalSeconds", 60));
}

int FSWorker::busyInterval()
{
    return static_cast<int>(pacingSetting("SyncBusyIntervalSeconds", 240));
}

bool FSWorker::start(const SyncConfigList& config, bool embedded)
{
    try {
        _config = config;
        // An empty configuration gives an empty record, so both names become empty texts.
        const SyncConfigRecord first = config.empty() ? SyncConfigRecord() : config.front();
        auto value = [&first](const char* key) {
            auto found = first.find(key);
            return found == first.end() ? std::string() : found->second;
        };
        _clientName = value("hostname");
        _friendlyName = value("friendlyname");
        _deltaReceived = false;
        _initialScanPending = true;
        _embedded = embedded;
        if (!embedded) _noticeQueue.embeddedMode(false);

        // The connector must exist before the thread starts, since the steps use it without a null
        // check. A login that fails does not end the start: the cycles go through reLogin().
        _connector = std::make_shared<OrvaneConnector>(config, !embedded);
        _connector->Authenticate();
        Poco::Logger& root = Poco::Logger::root();
        if (_connector->isAuthenticated()) {
            _authenticated = true;
            root.trace("Authenticated OK");
        } else {
            if (_connector->isLoginRejected()) raiseNotice(kLoginFailedNotice);
            root.trace("Authenticated Failed");
        }

        _stopRequested = false;
        // stop() cancelled the requests and closed the queue, so both are reopened before the
        // thread and the monitor use them.
        _requests.reopen();
        _queue.reopen();
        _thread.start(*this);
        _threadStarted = true;
        _startedEvent.wait();

        root.trace("Starting up FS Monitor");
        _monitor = std::make_shared<FSMonitor>(_syncPath, _queue);
        _monitor->start();
        root.trace("Started up");
        return true;
    } catch (...) {
        return false;
    }
}

bool FSWorker::stop()
{
    workerLog().trace("Shutdown FSWorker Thread");
    // The flag first, so that a cycle under way starts no new refresher after the one
    // stopped here.
    _stopRequested = true;
    _queue.close();
    _requests.cancelAll();
    stopRefreshLock();
    if (_monitor) _monitor->stop();
    // Joined whenever it was started: a thread that has just left its loop no longer counts
    // as running, and its state must not be freed under it.
    if (_threadStarted) {
        _thread.join();
        _threadStarted = false;
    }
    // A cycle that was inside doLock() at the first call may have started a refresher since; with
    // the thread joined, none can follow this one.
    stopRefreshLock();
    // A cycle cut short may leave the server's lock taken for this client, or have taken it
    // without hearing so. It is freed now: this client's next start logs in afresh, and the
    // server would take that session for another client until the lock expires.
    if (_lockMayBeHeld && _connector) {
        // Needed because cancelAll() ran above. The unlock runs on the caller's thread and needs
        // the connector, so it comes after the join and before the reset.
        _requests.reopen();
        doUnlock();
    }
    _connector.reset();
    workerLog().trace("FSWorker Thread exited");
    return true;
}

bool FSWorker::isRunning() const { return _thread.isRunning(); }

bool FSWorker::getNextNotice(std::string& title, std::string& message, std::string& extra)
{
    return _noticeQueue.getNextItem(title, message, extra);
}

void FSWorker::raiseNotice(const std::string& message)
{
    if (_embedded)
        Orvane::AppNotificationQueue()->insertItem("Orvane Sync", message, "", false);
    else
        _noticeQueue.insertItem("OrvaneSync", message, "", true);
}

void FSWorker::addActivity(const FSActivityPtr& activity)
{
    if (!activity) return;
    if (_activityBatch)
        _activityBatch->push_back(activity);
    else
        _db->activityAdd(activity);
}

FSWorker::ActivityBatch::ActivityBatch(FSWorker& worker) : _worker(worker)
{
    // Only the outermost batch registers its rows. A nested one finds the pointer set, stays
    // empty, and its destructor returns at the first check.
    if (!_worker._activityBatch) _worker._activityBatch = &_rows;
}

FSWorker::ActivityBatch::~ActivityBatch()
{
    if (_worker._activityBatch != &_rows) return;
    // Cleared before the write, so that later rows go straight to the database even if this write
    // throws. The exception must not leave a destructor.
    _worker._activityBatch = nullptr;
    try {
        if (!_rows.empty()) _worker._db->activityAddAll(_rows);
    } catch (...) {
        workerLog().error("Failed adding the activity rows");
    }
}

void FSWorker::run()
{
    _startedEvent.set();
    Poco::Random random(256);
    random.seed();
    _uploadRecords.clear();
    _deltaRecords.clear();
    _folderChanged = false;
    // Taken as pending at the start, so the first cycle comes after a random pause and no scan
    // starts before a cycle has succeeded.
    _changesPending = true;
    const long queueWait = pacingSetting("SyncQueueWaitMs", 5000);
    const Poco::UInt32 randomRange =
        static_cast<Poco::UInt32>(pacingSetting("SyncRandomPauseMaxSeconds", 29)) + 1;

    while (!_stopRequested) {
        Poco::Notification::Ptr notification = _queue.waitDequeue(queueWait);
        if (_stopRequested) break;
        try {
            if (notification && dynamic_cast<DirChangeNotification*>(notification.get()))
                _folderChanged = true;
            // The scan that said it ended is leaving its thread: its result is taken now.
            if (auto* ended = dynamic_cast<ScanEndedNotification*>(notification.get())) {
                // The number tells the current scan from one already replaced. Without the wait,
                // isRunning() could still be true below and the result would be left for a later
                // pass.
                if (_folderScan && ended->scan() == _folderScanNumber) _folderScan->wait();
            }
            notification = nullptr;
            // While a scan runs, neither a cycle nor another scan starts; a folder change noted
            // above stays in _folderChanged until the scan is collected.
            if (!collectFinishedScan()) continue;
            const long interval = _changesPending ? static_cast<long>(random.next(randomRange))
                                                  : _syncInterval;
            // Whole seconds, the fraction dropped: with an interval of 60, 60.9 s gives 60 and
            // does not pass, while 61 s does.
            const Poco::Timestamp::TimeDiff elapsed = (Util::Clock::now() - _lastCycleTime) /
                                                      Poco::Timestamp::resolution();
            if (interval <= 0 || elapsed > interval) {
                syncCycle();
                _uploadRecords.clear();
                _deltaRecords.clear();
            }
            // Changes already found go through a cycle before the folder is scanned again.
            if (!_changesPending && _folderChanged) {
                workerLog().trace("Requesting another FS Scan");
                startFolderScan();
            }
        } catch (const Poco::Exception& e) {
            workerLog().error(std::string(kWorkerRunName) +
                              "Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const Orvane::Exception& e) {
            workerLog().error(std::string(kWorkerRunName) + "Exception caught : " + e.message());
        } catch (...) {
            workerLog().error(std::string(kWorkerRunName) + "Unknown Exception caught : ");
        }
    }
}

void FSWorker::wake() { _queue.enqueue(new WakeNotification); }

bool FSWorker::collectFinishedScan()
{
    if (!_folderScan) return true;
    if (_folderScan->isRunning()) return false;
    if (_folderScan->hasChanges()) _changesPending = true;
    // A scan that stopped at its limit has not covered everything, so another one is asked for.
    if (_folderScan->isLimitReached()) _folderChanged = true;
    for (const std::string& path : _folderScan->getUntransferable()) {
        // The insert succeeds only for a path not told before, so repeated scans do not repeat the
        // notice.
        if (_untransferableTold.insert(path).second)
            raiseNotice(kUntransferableNotice + Util::replaceNonXmlUtf8(path));
    }
    _folderScan->stop();
    _folderScan->wait();
    _folderScan.reset();
    return true;
}

void FSWorker::syncCycle()
{
    // Stamped before the lock is asked, so a refused lock also waits out the interval before the
    // next try.
    _lastCycleTime = Util::Clock::now();
    if (!doLock()) return;
    startRefreshLock();
    const bool ok = doSyncDown();
    // Uploads wait while delta records are left, so local changes are sent only when nothing
    // incoming is outstanding.
    if (ok && _deltaRecords.empty() && !_uploadRecords.empty()) doSyncUp();
    doUnlock();
    if (ok) _changesPending = false;
    stopRefreshLock();
}

// The result is what doGetSyncDelta() set for an accepted delta, unless doEndSync() runs and
// replaces it. An accepted delta with nothing to transfer therefore still counts as success,
// though the later steps are skipped.
bool FSWorker::doSyncDown()
{
    bool result = false;
    if (!_connector->isAuthenticated()) _authenticated = false;
    if (_authenticated) {
        // Paths sent to a standalone client's server take that server's separator.
        learnServerSystem();
        bool ok = doGetSyncDelta(result);
        if (ok && !_stopRequested) ok = doDownloadFiles();
        if (ok && !_stopRequested) result = doEndSync();
    } else {
        reLogin();
    }
    // The first accepted delta after a start queues a folder change for the worker itself, which
    // leads to the first scan; startFolderScan() refuses to scan before that delta.
    if (_deltaReceived && _initialScanPending) {
        _queue.enqueue(new DirChangeNotification);
        _initialScanPending = false;
    }
    return result;
}

void FSWorker::doSyncUp()
{
    if (!_deltaReceived) return;
    if (!_connector->isAuthenticated()) _authenticated = false;
    if (_stopRequested) return;
    if (_authenticated) {
        bool ok = !_stopRequested && doBeginTransaction();
        if (ok && !_stopRequested) ok = doSendFiles();
        if (ok && !_stopRequested) doEndTransaction();
        if (_stopRequested) return;
    }
    // Stamped again, so the next interval counts from the end of the upload and not from the start
    // of the cycle.
    _lastCycleTime = Util::Clock::now();
    // Looked at again because a step that failed above clears the flag.
    if (!_authenticated) reLogin();
}

std::string FSWorker::serverSystem() const
{
    if (_config.empty()) return std::string();
    const auto found = _config.front().find("os");
    return found == _config.front().end() ? std::string() : found->second;
}

// The reply's "OS" is kept as "os" in the first configuration record, made here if there is none,
// so later cycles do not ask again. After a failure the next authenticated cycle asks once more.
bool FSWorker::learnServerSystem()
{
    if (_embedded || !serverSystem().empty()) return true;
    XmlRecordList records;
    if (!_connector || !_connector->getServerStatus(records) || records.empty()) return false;
    const auto found = records.front()->find("OS");
    if (found == records.front()->end() || found->second.empty()) return false;
    if (_config.empty()) _config.emplace_back();
    _config.front()["os"] = found->second;
    workerLog().information("The server runs on " + found->second);
    return true;
}

// A login already refused is not sent again from here; the call then only raises the notice.
void FSWorker::reLogin()
{
    if (!_connector->isLoginRejected()) _connector->Authenticate();
    if (_connector->isAuthenticated()) {
        _authenticated = true;
        Poco::Logger::root().trace("Authenticated OK");
        return;
    }
    if (_connector->isLoginRejected()) raiseNotice(kLoginFailedNotice);
    Poco::Logger::root().trace("Authentication Failed");
}

void FSWorker::startFolderScan()
{
    if (!_deltaReceived) return;
    if (_folderScan) {
        _folderScan->stop();
        _folderScan->wait();
        _folderScan.reset();
    }
    _folderScan.reset(newFolderScan());
    // Raised before the scan starts and captured by value, so the end notification carries the
    // number run() compares. The callback only queues, leaving the scan's result to the worker
    // thread.
    const unsigned number = ++_folderScanNumber;
    _folderScan->setOnEnded([this, number] { _queue.enqueue(new ScanEndedNotification(number)); });
    _folderScan->start();
    // Cleared only once the scan has started, so a throw above leaves the request standing.
    // Changes reported meanwhile wait in the queue and set the flag again.
    _folderChanged = false;
}

FolderCacheActivity* FSWorker::newFolderScan()
{
    return new FolderCacheActivity(_syncPath, _db, _clientName, _friendlyName);
}

void FSWorker::startRefreshLock()
{
    // Called before the mutex is taken, because it locks the same non-recursive mutex.
    stopRefreshLock();
    std::lock_guard<std::mutex> lock(_refreshMutex);
    _refreshLock.reset(new RefreshLockActivity(_clientName));
    if (_refreshLock->prepare(_connector)) _refreshLock->start();
}

void FSWorker::stopRefreshLock()
{
    // Held through the wait, so when both threads stop the refresher, the second finds it already
    // gone.
    std::lock_guard<std::mutex> lock(_refreshMutex);
    if (!_refreshLock) return;
    _refreshLock->stop();
    _refreshLock->wait();
    _refreshLock.reset();
}

}  // namespace Sync
}  // namespace Orvane

/*
 * Drives a synchronisation worker through its cycles one queue wait at a time and checks which
 * steps it runs, in which order and by what driven time. A gate takes over the waits, holds the
 * worker in each and moves a manual clock on, while a subclass of the worker records its steps and
 * answers them from a plan. The fixture ties both to a temporary folder, a database and a fake
 * server shared between tests. Between two workers a test opens the gate, stops the worker and
 * only then resets the gate, because a held thread cannot come to its end. The last test runs
 * without the gate, on real waits.
 */
#include "clients/sync/FSWorker.h"
#include "SyncFakeServer.h"
#include "SyncTestSupport.h"

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::Sync::FSWorker;
using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FolderCacheActivity;

/// Holds the worker thread in each of its queue waits until the test lets it through; each
/// wait moves the driven clock on by its length. Other threads' waits pass at once.
class WorkerGate {
public:
    // The source is set through a static call and so concerns waits everywhere, not those of one
    // object. The clock is kept by reference and must outlive the gate.
    explicit WorkerGate(Orvane::Util::ManualClock& clock) : _clock(clock)
    {
        Orvane::Util::InterruptibleWait::setSource([this](long ms) { arrive(ms); });
    }
    ~WorkerGate()
    {
        // Opened first, so that a worker still held in arrive() gets its release; taking the
        // source away would not wake it.
        open();
        Orvane::Util::InterruptibleWait::setSource(nullptr);
    }

    void watch(const Poco::Thread* worker) { _worker = worker; }

    /// Lets the worker through one wait and waits until it is back at the next; false when
    /// it did not come back within ten seconds.
    bool pass()
    {
        // The first wait covers a worker that has not come to a wait yet, as right after its
        // start. A permit is given only once it is held.
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, std::chrono::seconds(10), [this] { return _arrivals > 0; }))
            return false;
        // The arrival count tells when the worker is back: after 3 arrivals the permit lets it run
        // its steps, and the fourth arrival ends the wait below. The worker then stands still, so
        // the test can read its state. An open gate ends the wait too, but then nothing holds the
        // worker.
        const int before = _arrivals;
        ++_permits;
        _changed.notify_all();
        return _changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return _arrivals > before || _opened; });
    }

    /// Holds waits again, counting afresh (for the next worker).
    void reset()
    {
        // Call this once the old worker's thread has ended. A leftover arrival would make pass()
        // believe that the new worker is already held, and a leftover permit would let it through
        // unasked.
        std::lock_guard<std::mutex> lock(_mutex);
        _opened = false;
        _arrivals = 0;
        _permits = 0;
    }

    /// Lets every wait through from now on.
    void open()
    {
        // A thread held in arrive() looks at the permits and at this flag, not at a stop request,
        // so the gate has to be open before a worker can stop.
        std::lock_guard<std::mutex> lock(_mutex);
        _opened = true;
        _changed.notify_all();
    }

private:
    void arrive(long ms)
    {
        // Poco::Thread::current() is null on a thread that Poco did not start, so an unset _worker
        // is ruled out first, or such a thread would count as the worker. The short sleep keeps a
        // loop of waits from spinning.
        if (_worker == nullptr || Poco::Thread::current() != _worker) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        std::unique_lock<std::mutex> lock(_mutex);
        // The clock counts microseconds, so a wait of 5000 ms adds 5,000,000. It moves on arrival,
        // not on release: a worker held in its first wait of 5 s already stands at 5 s.
        _clock.advance(static_cast<Poco::Timestamp::TimeDiff>(ms) * 1000);
        ++_arrivals;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _permits > 0 || _opened; });
        // A worker let through by the open gate may find no permit, and the count must not fall
        // below zero.
        if (_permits > 0) --_permits;
    }

    Orvane::Util::ManualClock& _clock;
    // Atomic because the test sets it while waiting threads read it without the mutex.
    std::atomic<const Poco::Thread*> _worker{nullptr};
    std::mutex _mutex;
    std::condition_variable _changed;
    int _arrivals = 0;
    int _permits = 0;
    bool _opened = false;
};

/// What the recording steps answer.
struct StepPlan {
    // With the defaults the lock is granted and a delta arrives that holds no work, so a cycle is
    // lock, delta, unlock.
    bool lock = true;
    bool gotDelta = true;
    bool work = false;  ///< doGetSyncDelta: something to download or upload
    bool download = true;
    bool endSync = true;
    bool uploads = false;  ///< doGetSyncDelta leaves a record to upload
    bool begin = true;
    bool send = true;
    bool holdDownload = false;  ///< doDownloadFiles runs until a stop is requested
    bool askLock = false;       ///< doLock and doUnlock ask the server, as the worker's own do
};

/// A scan that does not get past its first folder while `held` is set.
class HeldScan : public FolderCacheActivity {
public:
    // The scan keeps a reference to the flag, so the flag's owner must outlive the scan.
    HeldScan(const std::string& path, const boost::shared_ptr<FSSyncDB>& db,
             std::atomic<bool>& held)
        : FolderCacheActivity(path, db, "client", "friend"), _held(held)
    {
    }

protected:
    // The hold also ends on a stop; otherwise a stopped scan would stay in this loop for as long
    // as the flag is set.
    std::vector<Orvane::Sync::FolderItem> listItems(const std::string& path) override
    {
        while (_held && !isStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FolderCacheActivity::listItems(path);
    }

private:
    std::atomic<bool>& _held;
};

// Replaces the worker's steps by ones that note their name and answer from `plan`, while FSWorker
// still decides their order and the pauses between them. The steps run on the worker's thread and
// the queries on the test's. The call list has a mutex for that; the upload list has none and is
// read while the worker is held.
class RecordingWorker : public FSWorker {
public:
    RecordingWorker(const std::string& syncPath, const std::string& dataPath,
                    const boost::shared_ptr<FSSyncDB>& db)
        : FSWorker(syncPath, dataPath, db), _syncFolder(syncPath)
    {
    }
    // Stopped here and not left to the base class: by then the overrides and the members they use
    // would be gone while the thread could still call them.
    ~RecordingWorker() override { stop(); }

    const Poco::Thread* thread() const { return &_thread; }

    std::vector<std::string> calls()
    {
        // The caller gets a copy, as the worker may add calls while the test searches the list.
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    /// Waits until a call of that name is recorded.
    bool waitFor(const std::string& name)
    {
        // 10000 tries with a pause of at least 1 ms give the call ten seconds or more. The mutex
        // is released before each pause so that the step can record itself.
        for (int i = 0; i < 10000; ++i) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (std::find(_calls.begin(), _calls.end(), name) != _calls.end()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::size_t pendingUploads() const { return _uploadRecords.size(); }
    /// Waits until the current scan has ended (read while the worker is held at the gate).
    bool scanEnded()
    {
        // A worker that has no scan counts as ended at once; a running one gets about ten seconds.
        for (int i = 0; i < 10000 && _folderScan && _folderScan->isRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !_folderScan || !_folderScan->isRunning();
    }

    // Read by the worker's thread without a lock, so it is filled in before start().
    StepPlan plan;
    // Atomic, unlike the plan, because tests change it while a scan is running.
    std::atomic<bool> holdScan{false};

protected:
    bool doLock() override
    {
        record("lock");
        if (plan.askLock) return FSWorker::doLock();
        // A leftover record put in on purpose. When the lock is refused, doGetSyncDelta() does not
        // run to clear the list, so the list is empty after the cycle only if FSWorker clears it.
        _uploadRecords.push_back(Orvane::SyncTest::fileRecord("left\\over.txt"));
        // A login the connector has lost is carried over to the worker's own flag first. The cycle
        // is then given up whatever reLogin() brings, since false is returned in either case.
        if (!_connector->isAuthenticated()) _authenticated = false;
        if (!_authenticated) {
            reLogin();
            return false;
        }
        return plan.lock;
    }
    bool doUnlock() override
    {
        record("unlock");
        return plan.askLock ? FSWorker::doUnlock() : true;
    }
    bool doGetSyncDelta(bool& gotDelta) override
    {
        record("delta");
        // Drops the leftover from doLock(), so that only what the plan asks for can be uploaded.
        _uploadRecords.clear();
        if (plan.uploads) _uploadRecords.push_back(Orvane::SyncTest::fileRecord("a.txt"));
        if (plan.work) _deltaRecords.push_back(Orvane::SyncTest::fileRecord("from\\server.txt"));
        gotDelta = plan.gotDelta;
        // Marks the delta as accepted, which is what makes the worker ask for its first scan.
        if (gotDelta) _deltaReceived = true;
        return plan.work;
    }
    bool doDownloadFiles() override
    {
        record("download");
        // These sleeps do not go through the gate, so the worker is busy in a step and not in a
        // queue wait. Only a stop request ends the hold.
        while (plan.holdDownload && !stopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return plan.download;
    }
    bool doEndSync() override
    {
        record("endSync");
        // The received records leave the list only when applying them succeeded; after a failure
        // they stay in it.
        if (plan.endSync) _deltaRecords.clear();
        return plan.endSync;
    }
    bool doBeginTransaction() override
    {
        record("begin");
        return plan.begin;
    }
    bool doSendFiles() override
    {
        record("send");
        return plan.send;
    }
    bool doEndTransaction() override { return record("end"); }
    FolderCacheActivity* newFolderScan() override
    {
        record("scan");
        // The scan gets this worker's holdScan, so a test can hold it and let it go while it runs.
        return new HeldScan(_syncFolder, _db, holdScan);
    }

private:
    // The constant true lets a step record itself and answer in one line.
    bool record(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(name);
        return true;
    }

    const std::string _syncFolder;
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

/// The pacing settings, defaults or all 0.
struct WorkerPacing {
    const char* what;
    int queueWaitMs, randomMax, interval;
    /// The driven seconds by which the first cycle must have come.
    int firstCycleBySeconds;
    /// The calls up to the first scan: without pauses the scan's own pass cycles once more.
    std::vector<std::string> untilScan;
};

// With the defaults a random pause of up to 29 s is over by the sixth wait of 5 s, at 30 s. After
// the cycle the worker is held in its next wait, which has added 5 s more before the test reads
// the clock, hence 35. Without pauses the waits have no length and the clock stands still, hence
// 0.
const std::vector<WorkerPacing> kWorkerPacings = {
    {"defaults", 5000, 29, 60, 30 + 5, {"lock", "delta", "unlock", "scan"}},
    {"no pauses", 0, 0, 0, 0, {"lock", "delta", "unlock", "lock", "delta", "unlock", "scan"}},
};

class WorkerTest : public ::testing::Test {
protected:
    WorkerTest() : fake(Orvane::SyncTest::sharedFakeSyncServer()), gate(clock)
    {
        // The server is shared, so a plan left by an earlier test is replaced before a worker can
        // talk to it.
        fake.plan({});
        Poco::File(dir.file("sync")).createDirectory();
        db.reset(new FSSyncDB);
        EXPECT_TRUE(db->openDB(dir.file("syncclient.db"), ""));
        setPacing(kWorkerPacings[0]);
        setting("SyncScanPassPauseMs", 0);
        setting("SyncScanFolderPauseMs", 0);
    }
    ~WorkerTest() override
    {
        // A held worker needs the open gate to reach its end, and it is destroyed while the gate,
        // the clock and the database still exist.
        gate.open();
        if (worker) worker->stop();
        worker.reset();
        // The settings live outside the fixture, so the numbers set for one test must not carry
        // over to the next.
        for (const char* key :
             {"SyncQueueWaitMs", "SyncRandomPauseMaxSeconds", "SyncIntervalSeconds",
              "SyncScanPassPauseMs", "SyncScanFolderPauseMs"})
            Orvane::Settings()->getConfigEx()->setValue(key, std::string());
    }

    static void setting(const char* key, int value)
    {
        Orvane::Settings()->getConfigEx()->setValue(key, value);
    }
    static void setPacing(const WorkerPacing& pacing)
    {
        setting("SyncQueueWaitMs", pacing.queueWaitMs);
        setting("SyncRandomPauseMaxSeconds", pacing.randomMax);
        setting("SyncIntervalSeconds", pacing.interval);
    }

    /// A started worker with that plan; its thread is held at its first wait.
    RecordingWorker& startWorker(const StepPlan& plan = StepPlan(), bool embedded = true)
    {
        // The previous worker is destroyed here, after the new one has been built. A test that
        // starts several stops the old one and resets the gate beforehand.
        worker.reset(new RecordingWorker(dir.file("sync"), dir.path(), db));
        worker->plan = plan;
        // Set before start(), or the first wait could slip through as that of an unknown thread.
        gate.watch(worker->thread());
        EXPECT_TRUE(worker->start({{{"url", fake.url()},
                                    {"profile", "me"},
                                    {"sha1password", "x"},
                                    {"hostname", "client-1"},
                                    {"friendlyname", "pc"}}},
                                  embedded));
        // Each worker gets its own starting point, because the clock runs on from one worker to
        // the next.
        started = clock.now();
        return *worker;
    }

    /// Passes until the calls from index `from` on include `name`; the driven seconds since
    /// start, -1 when it did not come within `passes`.
    long passUntil(const std::string& name, int passes = 40, std::size_t from = 0)
    {
        // Looks before it passes, so a call already recorded costs no wait. The division turns
        // microseconds into whole seconds: 35,000,000 gives 35. A worker that does not come back
        // to the gate also ends the search with -1.
        for (int i = 0; i <= passes; ++i) {
            const std::vector<std::string> calls = callsFrom(from);
            if (std::find(calls.begin(), calls.end(), name) != calls.end())
                return static_cast<long>((clock.now() - started) / 1000000);
            if (!gate.pass()) return -1;
        }
        return -1;
    }

    std::vector<std::string> callsFrom(std::size_t first)
    {
        std::vector<std::string> calls = worker->calls();
        // An index beyond the end gives an empty list instead of an iterator out of range.
        return std::vector<std::string>(
            calls.begin() + static_cast<long>(std::min(first, calls.size())), calls.end());
    }

    Orvane::SyncTest::FakeSyncServer& fake;
    Orvane::Test::TempDir dir;
    Orvane::Util::ManualClock clock;
    // Stands after the clock it refers to and before the worker it holds, as members are destroyed
    // in reverse order.
    WorkerGate gate;
    boost::shared_ptr<FSSyncDB> db;
    std::unique_ptr<RecordingWorker> worker;
    Poco::Timestamp started;
};

TEST_F(WorkerTest, TheFirstCycleComesSoonAndTheFirstScanFollowsTheFirstDelta)
{
    for (const WorkerPacing& pacing : kWorkerPacings) {
        SCOPED_TRACE(pacing.what);
        setPacing(pacing);
        startWorker();
        const long firstCycle = passUntil("lock");
        ASSERT_GE(firstCycle, 0);
        EXPECT_LE(firstCycle, pacing.firstCycleBySeconds);
        // The accepted delta asked for the first scan: it starts at the next pass, which
        // needs no wait. (Its end wakes the worker, which may cycle again meanwhile.)
        std::vector<std::string> calls = worker->calls();
        const auto scan = std::find(calls.begin(), calls.end(), "scan");
        // What follows the scan depends on how soon it ends, so the list is cut right after it. If
        // there was no scan, nothing is cut and the comparison fails.
        calls.erase(scan == calls.end() ? scan : scan + 1, calls.end());
        EXPECT_EQ(pacing.untilScan, calls);
        gate.open();
        worker->stop();
        gate.reset();
    }
}

TEST_F(WorkerTest, NoCycleRunsWhileAScanRuns)
{
    for (const WorkerPacing& pacing : kWorkerPacings) {
        SCOPED_TRACE(pacing.what);
        setPacing(pacing);
        RecordingWorker& w = startWorker();
        w.holdScan = true;
        ASSERT_GE(passUntil("scan"), 0);
        const std::size_t before = w.calls().size();
        // With the defaults 30 waits of 5 s make 150 s, more than twice the interval of 60 s, so a
        // cycle would have fallen due. Without pauses no time passes, and the 30 turns alone give
        // the worker its chances.
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(gate.pass());
        EXPECT_EQ(before, w.calls().size()) << "150 driven seconds, the scan still running";
        w.holdScan = false;
        ASSERT_TRUE(w.scanEnded());
        // The search is for "unlock", the last step, so that the whole cycle is in the list before
        // its three calls are compared.
        EXPECT_GE(passUntil("unlock", 30, before), 0);
        const std::vector<std::string> after = callsFrom(before);
        ASSERT_GE(after.size(), 3u);
        EXPECT_EQ((std::vector<std::string>{"lock", "delta", "unlock"}),
                  std::vector<std::string>(after.begin(), after.begin() + 3));
        gate.open();
        worker->stop();
        gate.reset();
    }
}

// A name the wire cannot carry is left out by the scan, and the user hears of it once.
TEST_F(WorkerTest, ANameThatCannotTravelIsToldOnceAndTheRestGoesOn)
{
    Orvane::Test::writeFile(dir.file("sync") + "/back\\slash.txt", "x");
    Orvane::Test::writeFile(dir.file("sync") + "/fine.txt", "x");
    setPacing(kWorkerPacings[1]);
    // The tests that read notices start the worker with `embedded` false.
    RecordingWorker& w = startWorker(StepPlan(), false);
    std::string title, message, extra;
    for (int scans = 0; scans < 2; ++scans) {
        // Counting from here keeps the previous round's scan from being taken for this one.
        const std::size_t before = w.calls().size();
        ASSERT_GE(passUntil("scan", 40, before), 0) << scans;
        // Only a lock recorded after the scan shows that the worker has gone on past the scan's
        // end.
        const std::size_t scanned = w.calls().size();
        ASSERT_TRUE(w.scanEnded());
        // The scan's end is taken at the next pass, before the next cycle.
        ASSERT_GE(passUntil("lock", 40, scanned), 0) << scans;
        if (scans == 0) {
            ASSERT_TRUE(w.getNextNotice(title, message, extra));
            EXPECT_EQ("OrvaneSync", title);
            EXPECT_EQ("Not synchronised, its name cannot travel: back\\slash.txt", message);
        }
        // In the first round the one notice has just been taken; in the second the same name is
        // still in the folder but brings no new one.
        EXPECT_FALSE(w.getNextNotice(title, message, extra)) << scans;
        // A change wakes the next scan.
        Orvane::Test::writeFile(dir.file("sync") + "/fine.txt", "changed " + std::to_string(scans));
    }
    Orvane::DataSync::DataSyncStore store;
    // The records are found under the hostname that was given to start().
    ASSERT_TRUE(db->loadDataStore("client-1", store));
    std::vector<std::string> recorded;
    for (const auto& entry : store.getRecords())
        recorded.push_back(
            boost::dynamic_pointer_cast<Orvane::Sync::FSSyncRecord>(entry.second)->getFullPath());
    EXPECT_EQ(std::vector<std::string>{"fine.txt"}, recorded);
}

TEST_F(WorkerTest, EachStepsAnswerDecidesTheNext)
{
    struct Case {
        const char* what;
        StepPlan plan;
        std::vector<std::string> calls;
    };
    // A case starts from the default plan and names only what differs.
    auto plan = [](std::function<void(StepPlan&)> change) {
        StepPlan p;
        change(p);
        return p;
    };
    // The cases with a failed download or a failed endSync plan uploads as well, so a missing
    // "begin" comes from the failure and not from an empty upload list.
    const std::vector<Case> cases = {
        {"lock refused: no unlock", plan([](StepPlan& p) { p.lock = false; }), {"lock"}},
        {"nothing to do", plan([](StepPlan&) {}), {"lock", "delta", "unlock"}},
        {"no delta", plan([](StepPlan& p) { p.gotDelta = false; }), {"lock", "delta", "unlock"}},
        {"a download fails: no uploads",
         plan([](StepPlan& p) {
             p.work = true;
             p.download = false;
             p.uploads = true;
         }),
         {"lock", "delta", "download", "unlock"}},
        {"downloads applied, uploads sent",
         plan([](StepPlan& p) {
             p.work = true;
             p.uploads = true;
         }),
         {"lock", "delta", "download", "endSync", "begin", "send", "end", "unlock"}},
        {"the transaction refused",
         plan([](StepPlan& p) {
             p.work = true;
             p.uploads = true;
             p.begin = false;
         }),
         {"lock", "delta", "download", "endSync", "begin", "unlock"}},
        {"applying failed: no uploads",
         plan([](StepPlan& p) {
             p.work = true;
             p.uploads = true;
             p.endSync = false;
         }),
         {"lock", "delta", "download", "endSync", "unlock"}},
    };
    setPacing(kWorkerPacings[1]);
    for (const Case& c : cases) {
        RecordingWorker& w = startWorker(c.plan);
        ASSERT_GE(passUntil("lock"), 0) << c.what;
        // The extra pass leaves the worker held after a finished cycle, so its upload list can be
        // read without a lock.
        ASSERT_TRUE(gate.pass()) << c.what;
        std::vector<std::string> calls = w.calls();
        // Scans come at a time of their own and are not what the cases compare.
        calls.erase(std::remove(calls.begin(), calls.end(), "scan"), calls.end());
        // Without pauses further cycles may already be recorded: lock, delta, unlock, lock is cut
        // to the first three when three are expected. A list that is too short stays short and
        // fails.
        calls.resize(std::min(calls.size(), c.calls.size()));
        EXPECT_EQ(c.calls, calls) << c.what;
        EXPECT_EQ(0u, w.pendingUploads()) << c.what << ": the lists are cleared after a cycle";
        gate.open();
        w.stop();
        gate.reset();
    }
    EXPECT_TRUE(fake.newRequests().size() > 0);
}

TEST_F(WorkerTest, ARefusedLoginIsNoticedAtStartAndAtEveryCycleWithoutNewLogins)
{
    // The reply has status 200, so the refusal is carried by its body alone.
    fake.plan({{"/core/loginprofile", {{200, Orvane::SyncTest::commandReply("0", "no"), {}}}}});
    // Takes away the requests that earlier tests left with the shared server, so that the logins
    // counted below are this test's.
    fake.newRequests();
    // A refused login does not make start() fail: startWorker() expects true from it here too.
    RecordingWorker& w = startWorker(StepPlan(), false);
    std::string title, message, extra;
    ASSERT_TRUE(w.getNextNotice(title, message, extra));
    EXPECT_EQ("OrvaneSync", title);
    EXPECT_EQ("Failed to Login!", message);
    EXPECT_FALSE(w.getNextNotice(title, message, extra));
    for (int cycle = 0; cycle < 2; ++cycle) {
        const std::size_t before = w.calls().size();
        // 40 waits of 5 s are 200 s, more than the interval of 60 s and the longest random pause
        // of 29 s together, so a cycle falls due within them.
        for (int i = 0; i < 40 && w.calls().size() == before; ++i) ASSERT_TRUE(gate.pass());
        ASSERT_TRUE(w.getNextNotice(title, message, extra)) << cycle;
        EXPECT_EQ("Failed to Login!", message);
    }
    int logins = 0;
    for (const auto& request : fake.newRequests()) logins += request.path == "/core/loginprofile";
    EXPECT_EQ(1, logins);
}

TEST_F(WorkerTest, AStopDuringAStepEndsTheThreadAfterTheStep)
{
    StepPlan plan;
    plan.work = true;
    plan.holdDownload = true;
    RecordingWorker& w = startWorker(plan);
    gate.open();
    ASSERT_TRUE(w.waitFor("download"));
    EXPECT_TRUE(w.stop());
    EXPECT_FALSE(w.isRunning());
    const std::vector<std::string> calls = w.calls();
    // The held download answers true once the stop ends it, which would otherwise lead on to
    // endSync. That the call is missing shows that the stop counts before the next step.
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "endSync"));
}

TEST_F(WorkerTest, AStopCutsShortTheRequestItsStepWaitsForAndFreesTheLock)
{
    // The server takes the lock request and never answers, as the program's own web server may
    // while it stops: the stop ends the request instead of waiting for its time-out. The
    // server may have taken the lock all the same, so the stop frees it: the client's next
    // start comes with a new login session, which the server would take for another client.
    Orvane::SyncTest::PlannedReply held{200, "", {}};
    held.hold = true;
    fake.plan({{"/app/sync/lock", {held}}});
    StepPlan plan;
    plan.askLock = true;
    // Created before the worker, so that it also takes the lines logged during the start.
    Orvane::Test::CapturedLog syncLog("Sync");
    RecordingWorker& w = startWorker(plan);
    gate.open();
    std::vector<Orvane::Test::FakeRequest> seen;
    auto arrived = [&](const std::string& method, const std::string& path) {
        for (int i = 0; i < 10000; ++i) {
            // Each call hands over only new requests, so all are kept in `seen`: an unlock that
            // came in while the test was looking for the closing is still found afterwards. Paths
            // are compared by their beginning, as a query may follow.
            for (const auto& request : fake.newRequests()) seen.push_back(request);
            for (const auto& request : seen)
                if (request.method == method && request.path.find(path) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(arrived("GET", "/app/sync/lock"));
    EXPECT_TRUE(w.stop());
    EXPECT_FALSE(w.isRunning());
    // CLOSED is no HTTP method; it is the entry by which the test recognises that the held request
    // has ended.
    EXPECT_TRUE(arrived("CLOSED", "/app/sync/lock"));
    EXPECT_TRUE(arrived("GET", "/app/sync/unlock?"));
    for (const auto& line : syncLog.lines())
        EXPECT_EQ(std::string::npos, line.text.find("Timeout")) << line.text;
}

// Real waits, each a minute long: only the worker's wake-ups make it go on in time.
TEST(WorkerWakeTest, AWakeAndAScansEndEndTheWaitAtOnce)
{
    // The fixture is not used here, because its gate would replace the very waits this test is
    // about.
    Orvane::SyncTest::FakeSyncServer& fake = Orvane::SyncTest::sharedFakeSyncServer();
    fake.plan({});
    Orvane::Test::TempDir dir;
    Poco::File(dir.file("sync")).createDirectory();
    boost::shared_ptr<FSSyncDB> db(new FSSyncDB);
    ASSERT_TRUE(db->openDB(dir.file("syncclient.db"), ""));
    const std::vector<std::pair<const char*, int>> pacing = {{"SyncQueueWaitMs", 60000},
                                                             {"SyncRandomPauseMaxSeconds", 0},
                                                             {"SyncIntervalSeconds", 0},
                                                             {"SyncScanPassPauseMs", 0},
                                                             {"SyncScanFolderPauseMs", 0}};
    for (const auto& entry : pacing)
        Orvane::Settings()->getConfigEx()->setValue(entry.first, entry.second);

    // Declared after the folder and the database, so it is stopped and destroyed before them.
    RecordingWorker worker(dir.file("sync"), dir.path(), db);
    ASSERT_TRUE(worker.start({{{"url", fake.url()},
                               {"profile", "me"},
                               {"sha1password", "x"},
                               {"hostname", "client-1"},
                               {"friendlyname", "pc"}}},
                             true));
    const auto begun = std::chrono::steady_clock::now();
    worker.wake();
    // The first cycle asks for the first scan; its end brings the next cycle.
    ASSERT_TRUE(worker.waitFor("scan"));
    for (int i = 0; i < 10000; ++i) {
        const std::vector<std::string> calls = worker.calls();
        const auto scan = std::find(calls.begin(), calls.end(), "scan");
        // Without a scan in the list the search begins at its end and finds nothing, so the loop
        // simply tries again.
        if (std::find(scan, calls.end(), "lock") != calls.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<std::string> calls = worker.calls();
    const auto scan = std::find(calls.begin(), calls.end(), "scan");
    EXPECT_NE(calls.end(), std::find(scan, calls.end(), "lock"));
    // A single wait that ran its full 60 s would already exceed this limit, so both waits must
    // have been cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    worker.stop();
    for (const auto& entry : pacing)
        Orvane::Settings()->getConfigEx()->setValue(entry.first, std::string());
}

}  // namespace

// The relay service: its messages, its thread's passes, countdowns and network flushes on
// driven pauses, and the relay address.

#include "CoreRelayService.h"

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/Eventually.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"
#include "support/ServicesProcess.h"
#include "support/TlsTestSupport.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;
using Orvane::Core::CoreRelayService;
using Orvane::Core::RelayTunnel;
using Orvane::Data::AuthKey;
using Orvane::Data::MessagePtr;

namespace {

// A namespace-scope initializer runs before the tests start, which is when GoogleTest wants its
// environments registered. GoogleTest takes ownership of the object, so it is not deleted here;
// the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const kRelayTls =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// The same key lays out the profile and logs it in; the two have to match.
const std::string kRelayProfileKey = keyOf("relay password");

/// Takes the place of every InterruptibleWait's pause. A pause on the thread that made the
/// driver passes at once; a pause on any other thread is held until the test releases it.
/// Every interval is recorded.
class PauseDriver {
public:
    // Must be constructed on the thread that runs the test, because that thread's pauses are the
    // ones let through.
    PauseDriver() : _testThread(std::this_thread::get_id())
    {
        // The source is shared by the whole process and captures this object, so the destructor
        // has to take it out again.
        Orvane::Util::InterruptibleWait::setSource([this](long millis) { pause(millis); });
    }
    // Held threads are let go first, since they wait on this object's condition variable; then the
    // source is removed.
    ~PauseDriver()
    {
        runFree();
        Orvane::Util::InterruptibleWait::setSource(nullptr);
    }

    /// Waits until another thread is held in a pause; its interval, 0 when none came.
    long held()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // More pauses entered than released means one is held. Counters do this better than a
        // flag: release() changes the count at once, so a call of held() right after it waits for
        // the next pause, even if the released thread has not woken up yet.
        if (!_changed.wait_for(lock, SAFETY_WAIT, [this] { return _entered > _released; }))
            return 0;
        return _held;
    }
    /// True when another thread is held in a pause now.
    bool isHeld() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Looks without waiting, for polling loops; held() waits up to SAFETY_WAIT.
        return !_free && _entered > _released;
    }
    /// Ends the held pause.
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Call this only while a pause is held. A release too many puts _released ahead of
        // _entered, and the next pause would pass unseen: with both at 2, it makes 3, and the
        // pause that then takes ticket 2 does not wait.
        ++_released;
        _changed.notify_all();
    }
    /// Releases held pauses until one of `millis` is held; the intervals passed on the way.
    std::vector<long> releaseUntilHeld(long millis, std::size_t atMost)
    {
        std::vector<long> passed;
        for (std::size_t i = 0; i < atMost; ++i) {
            const long now = held();
            // Stops with the wanted pause still held, or when no pause came in time. The loop
            // limit matters when the interval asked for never occurs.
            if (now == millis || now == 0) break;
            passed.push_back(now);
            release();
        }
        return passed;
    }
    /// Lets every pause pass at once from now on.
    void runFree()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _free = true;
        _changed.notify_all();
    }
    /// The intervals of the pauses on the test's thread so far.
    std::vector<long> testThreadPauses() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _onTestThread;
    }

private:
    // Runs on whichever thread pauses, so the members it touches are guarded by the mutex.
    void pause(long millis)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The test's thread must not be held: it is the one that calls release(), so it would wait
        // for itself. Its intervals are kept apart for testThreadPauses.
        if (std::this_thread::get_id() == _testThread) {
            _onTestThread.push_back(millis);
            return;
        }
        if (_free) return;
        // The ticket is the count before this pause. The first pause takes 0 and makes _entered 1;
        // one release makes _released 1, which is above 0 and ends it. A later pause with ticket 1
        // needs a second release.
        const unsigned long ticket = _entered++;
        _held = millis;
        _changed.notify_all();
        _changed.wait(lock, [&] { return _free || _released > ticket; });
    }

    const std::thread::id _testThread;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    unsigned long _entered = 0;
    unsigned long _released = 0;
    // The interval of the latest pause on another thread, meaningful only while one is held. There
    // is room for one, so the driver fits a service with a single pausing thread.
    long _held = 0;
    bool _free = false;
    std::vector<long> _onTestThread;
};

/// The network settings as the service switches them, kept in memory.
class FakeSwitches : public Orvane::Core::RelaySwitches {
public:
    bool relayEnabled() override { return _relay; }
    void switchRelay(bool on) override
    {
        _relay = on;
        note(on ? "relay on" : "relay off");
    }
    bool https() override { return _https; }
    bool offForHTTPS() override { return _offForHTTPS; }
    void offForHTTPS(bool off) override
    {
        _offForHTTPS = off;
        note(off ? "marked off for https" : "mark cleared");
    }
    bool networkEnabled() override { return _network; }
    void switchNetwork(bool on) override
    {
        _network = on;
        note(on ? "network on" : "network off");
    }
    // An empty text is recorded too, as "status: ", so clearing the status line counts as a
    // change.
    void status(const std::string& text) override { note("status: " + text); }

    std::vector<std::string> changes() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _changes;
    }
    /// The changes since the last call.
    std::vector<std::string> newChanges()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // _seen is the number of entries already handed out, so the copy starts at the first
        // unread one. changes() ignores it and returns the whole list.
        std::vector<std::string> fresh(_changes.begin() + static_cast<std::ptrdiff_t>(_seen),
                                       _changes.end());
        _seen = _changes.size();
        return fresh;
    }

    // Public so that a test can set the starting state directly, without a recorded change. Atomic
    // because the service's thread and the test's thread both use them.
    std::atomic<bool> _relay{true};
    std::atomic<bool> _https{false};
    std::atomic<bool> _offForHTTPS{false};
    std::atomic<bool> _network{true};

private:
    // Reached from the test's thread when a message is handled and from the service's thread
    // during a network flush, hence the lock.
    void note(const std::string& change)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _changes.push_back(change);
    }
    mutable std::mutex _mutex;
    std::vector<std::string> _changes;
    std::size_t _seen = 0;
};

/// The tunnel clients the service builds: each either ends at once, leaving a countdown, or
/// holds its io_service until it is stopped.
class FakeTunnels {
public:
    /// The next client ends at once and leaves `countdown` seconds (later ones run until
    /// stopped, unless planned too).
    void planEnding(int countdown)
    {
        // Plans are used up in order, one for each client built.
        std::lock_guard<std::mutex> lock(_mutex);
        _plans.push_back(countdown);
    }
    int built() const { return _built; }
    int stopped() const { return _stopped; }

    CoreRelayService::TunnelMaker maker()
    {
        // The maker captures this object, so the tunnels have to outlive the service that was
        // given it.
        return [this](boost::asio::io_service& io, boost::asio::ssl::context&,
                      std::shared_ptr<Orvane::Core::TunnelEnvironment>) {
            // -1 stands for no plan: the client then runs until stopped. A planned 0 is different,
            // it ends at once with no countdown.
            int countdown = -1;
            {
                // Clients are built on the service's thread while the test may be adding plans;
                // the lock covers the queue only.
                std::lock_guard<std::mutex> lock(_mutex);
                if (!_plans.empty()) {
                    countdown = _plans.front();
                    _plans.pop_front();
                }
            }
            ++_built;
            return std::unique_ptr<RelayTunnel>(new Tunnel(io, countdown, _stopped));
        };
    }

private:
    class Tunnel : public RelayTunnel {
    public:
        Tunnel(boost::asio::io_service& io, int countdown, std::atomic<int>& stopped)
            : _timer(io), _stopped(stopped)
        {
            if (countdown >= 0) {
                // Leaves the countdown where the service looks for it and starts no work on the
                // io_service, so running it returns at once, as if the tunnel had ended.
                Orvane::Core::reconnect_countdown = countdown;
                return;
            }
            // Real time, but never waited out: stop or close cancels it.
            _timer.expires_from_now(boost::posix_time::hours(1));
            // The pending wait is what keeps the io_service running. Cancelling the timer
            // completes the wait with an error, which the handler ignores, and the io_service runs
            // out of work.
            _timer.async_wait([](const boost::system::error_code&) {});
        }
        // Ends the wait like stop() but is not counted, so stopped() tells how often the service
        // asked for a stop.
        void close() override { _timer.cancel(); }
        void stop() override
        {
            ++_stopped;
            _timer.cancel();
        }

    private:
        boost::asio::deadline_timer _timer;
        // Refers to the counter in FakeTunnels, so the count survives the client.
        std::atomic<int>& _stopped;
    };

    std::mutex _mutex;
    std::deque<int> _plans;
    std::atomic<int> _built{0};
    std::atomic<int> _stopped{0};
};

/// A data root with a logged-in profile, the installation settings in a working folder of
/// their own.
class RelayProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"rita", kRelayProfileKey, "Rita", "hint", "rita@x.org"});
        std::string message;
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "rita", kRelayProfileKey, root.path(), false, message))
            << message;
        // The remembered relay address is process-wide state; without this a test would depend on
        // the ones that ran before it.
        Orvane::Core::forgetRelayIP();
    }
    void TearDown() override
    {
        // The log-out comes before the settings are reset, so no profile and no service URL is
        // left for the next test.
        Orvane::UserManager()->getProfileManager()->logoutProfile();
        useRelayServiceURL("");
    }

    /// Names the relay address service in the installation settings ("": the default).
    void useRelayServiceURL(const std::string& url)
    {
        std::string escaped;
        // Only "&" is escaped. The queries made by answering() already have "<" and ">"
        // percent-encoded, so no other markup character gets into the XML.
        for (char c : url) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
        writeFile(work.file("config.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n<rowentry><name>"
                  "RelayServiceURL</name><type>string</type><value>" +
                      escaped + "</value></rowentry>\n</variantrow>\n");
        // The settings are read from config.xml in the working folder, so the process has to be in
        // the work folder while init runs. The scope object returns to the previous folder when
        // the method ends.
        ScopedWorkingDir in(work.path());
        Orvane::Settings()->getConfig()->init(root.path());
    }

    DataRoot root;
    TempDir work;
};

class RelayServiceTest : public RelayProfileTest {
protected:
    void SetUp() override
    {
        RelayProfileTest::SetUp();
        // The countdown is a global that an earlier test may have left set; it has to be zero
        // before the service's thread starts.
        Orvane::Core::reconnect_countdown = 0;
        ASSERT_TRUE(service.startup(Orvane::Dispatcher()));
        // The thread idles in passes of one second until the relay is wanted.
        ASSERT_EQ(1000, pauses.held());
    }
    void TearDown() override
    {
        // Pauses must run free before the shutdown, or the service's thread could stay held in one
        // and never see that it should end. The profile is logged out only after the service has
        // stopped.
        pauses.runFree();
        service.shutdown();
        RelayProfileTest::TearDown();
    }

    /// Hands the service a message as the deferred dispatcher does: handled at once.
    void send(const std::string& operation, const std::string& event = "",
              const AuthKey& key = Orvane::Util::MessageUtil::internalKey())
    {
        MessagePtr message = Orvane::Util::MessageUtil::createNewMessage(service.name(), operation);
        // Messages without an event carry no EVENT row at all.
        if (!event.empty()) (*message)["EVENT"]["EVENT_NAME"] = event;
        message->setAuthKey(key);
        // Handling runs on the test's thread, so the changes and log lines it makes are there when
        // send() returns, and a pause inside it lands in testThreadPauses(). What the service's
        // own thread does comes later and has to be awaited.
        service.onMessage(
            static_cast<const Orvane::System::Dispatcher*>(Orvane::DeferredDispatcher()), message);
    }
    std::vector<std::string> reported() const
    {
        std::vector<std::string> lines;
        // In Poco a smaller number is a more severe priority, so this keeps information and
        // everything above it and drops debug and trace lines.
        for (const CapturedLog::Line& line : log.lines())
            if (line.priority <= Poco::Message::PRIO_INFORMATION) lines.push_back(line.text);
        return lines;
    }
    bool logged(const std::string& text) const
    {
        // Matches the whole text at any priority, unlike reported(), so it also finds debug lines.
        for (const CapturedLog::Line& line : log.lines())
            if (line.text == text) return true;
        return false;
    }

    CapturedLog log{"CoreRelayService"};
    Recorder events{"EventNotifierService"};
    PauseDriver pauses;
    std::shared_ptr<FakeSwitches> switches = std::make_shared<FakeSwitches>();
    FakeTunnels tunnels;
    // Declared last because it is built from the switches and the tunnels. Members are destroyed
    // in reverse order, so the service goes before the fakes, the pause driver and the log it
    // uses.
    CoreRelayService service{switches, tunnels.maker()};
};

TEST_F(RelayServiceTest, SubscribesToTheNetworkEventsAndIdlesUntilTheRelayIsWanted)
{
    std::vector<std::string> subscribed;
    for (const MessagePtr& m : events.messages()) {
        // The recorder existed before the log-in and the start, so it also holds messages that are
        // no subscriptions.
        if (m->getOperation() != "SUBSCRIBE") continue;  // the log-in's own events
        EXPECT_EQ("corerelayservice", (*m)["EventNotifierService"]["SubscriberName"].getString());
        subscribed.push_back((*m)["EventNotifierService"]["EventName"].getString());
    }
    EXPECT_EQ((std::vector<std::string>{"NETWORK ONLINE", "NETWORK OFFLINE"}), subscribed);
    // Each release lets the thread make one more pass. Finding it in a one-second pause again
    // shows that the pass did nothing else.
    for (int pass = 0; pass < 3; ++pass) {
        pauses.release();
        EXPECT_EQ(1000, pauses.held());
    }
    EXPECT_EQ(0, tunnels.built());
    EXPECT_TRUE(switches->changes().empty());
}

TEST_F(RelayServiceTest, HTTPSSwitchesTheRelayOffInsteadOfStartingIt)
{
    // The rows run against one service in order. The row that starts a tunnel has to be last: the
    // rows before it expect that none was built, and after it the thread is no longer idling.
    struct Case {
        std::string operation, event;
        bool relayOn, https, offForHTTPS;
        std::vector<std::string> changes;
        bool starts;
    } cases[] = {
        {"ENABLE_RELAY",
         "",
         true,
         true,
         false,
         {"relay off", "marked off for https", "status: Relay Disabled because SSL is enabled."},
         false},
        {"BOOT_EVENT_NOTIFICATION",
         "NETWORK ONLINE",
         true,
         true,
         false,
         {"relay off", "marked off for https", "status: Relay Disabled because SSL is enabled."},
         false},
        {"BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE", false, false, false, {"status: "}, false},
        {"BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE", false, true, false, {}, false},
        // Still HTTPS: the relay it turned off stays off.
        {"BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE", false, true, true, {}, false},
        {"BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE", true, false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.event + " relay " + std::to_string(c.relayOn) +
                     " https " + std::to_string(c.https) + " marked " +
                     std::to_string(c.offForHTTPS));
        // Set directly so that preparing a row records no change.
        switches->_relay = c.relayOn;
        switches->_https = c.https;
        switches->_offForHTTPS = c.offForHTTPS;
        // The log keeps growing over the rows; lines from this position on belong to the current
        // one.
        const std::size_t linesBefore = log.lines().size();
        send(c.operation, c.event);
        EXPECT_EQ(c.changes, switches->newChanges());
        const std::vector<CapturedLog::Line> lines = log.lines();
        const bool refused = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore),
                                         lines.end(),
                                         [](const CapturedLog::Line& l) {
            return l.text == "Disabling Relay because SSL is enabled" &&
                   l.priority == Poco::Message::PRIO_ERROR;
        });
        // The refusal is logged as an error exactly when the relay is on together with HTTPS. With
        // the relay already off there is nothing to refuse.
        EXPECT_EQ(c.relayOn && c.https, refused);
        // The thread is still held in its idle pause and looks at the new state only after this
        // release.
        pauses.release();
        if (c.starts) {
            ASSERT_TRUE(eventually([this] { return tunnels.built() == 1; }));
        } else {
            EXPECT_EQ(1000, pauses.held());
            EXPECT_EQ(0, tunnels.built());
        }
    }
}

TEST_F(RelayServiceTest, TheRelayThatHTTPSTurnedOffComesBackWhenHTTPSIsOff)
{
    // The fake keeps what the service switches, so after this first message the relay is off and
    // the mark is set. The second message below starts from that state.
    switches->_https = true;
    send("BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE");
    EXPECT_EQ((std::vector<std::string>{"relay off", "marked off for https",
                                        "status: Relay Disabled because SSL is enabled."}),
              switches->newChanges());
    // The next start without HTTPS: the relay is the user's choice again, and runs.
    switches->_https = false;
    send("BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE");
    // The relay comes back because of the mark. In the table test above, a relay that is off
    // without the mark stays off under the same event and only has its status cleared.
    EXPECT_EQ((std::vector<std::string>{"mark cleared", "relay on"}), switches->newChanges());
    pauses.release();
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 1; }));
}

TEST_F(RelayServiceTest, ATunnelsCountdownIsWaitedOutAndTheNetworkFlushedBeforeTheNext)
{
    // The client ends at once and leaves a countdown of 3, which the service waits out in passes
    // of one second.
    tunnels.planEnding(3);
    send("ENABLE_RELAY");
    EXPECT_EQ((std::vector<std::string>{"Starting Relay Service"}), reported());
    pauses.release();
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 1; }));
    // Three passes of the countdown, then the flush: networking off, 5 s, on, 5 s.
    std::vector<long> passed;
    for (int pause = 0; pause < 5; ++pause) {
        passed.push_back(pauses.held());
        // Index 3 is the first 5-second pause, after the three of the countdown. Networking is
        // already off by then, and newChanges() uses that entry up, so that only "network on" is
        // left to be found after the loop.
        if (pause == 3) {
            EXPECT_EQ((std::vector<std::string>{"network off"}), switches->newChanges());
        }
        // Checked in each pause: the second tunnel must not be built until the countdown and the
        // flush are over.
        EXPECT_EQ(1, tunnels.built());
        pauses.release();
    }
    EXPECT_EQ((std::vector<long>{1000, 1000, 1000, 5000, 5000}), passed);
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"network on"}), switches->newChanges());
    EXPECT_TRUE(logged(" ***FLUSHING NETWORK***"));
    EXPECT_TRUE(logged(" === Out of Relay Run ==="));
    EXPECT_TRUE(logged(" === Cleared All Pending Client Events ==="));
}

TEST_F(RelayServiceTest, NetworkOfflineStopsTheTunnelAndOnlineBuildsTheNextAfterAFlush)
{
    send("BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE");
    pauses.release();
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 1; }));

    send("BOOT_EVENT_NOTIFICATION", "NETWORK OFFLINE");
    // Waiting for the idle pause first makes sure that the service's thread has left the tunnel
    // before the counts are read.
    ASSERT_EQ(1000, pauses.held());
    EXPECT_EQ(1, tunnels.stopped());
    EXPECT_EQ("Stopping Relay Service", reported().back());
    // Not wanted: no flush, no tunnel, however many passes go by.
    for (int pass = 0; pass < 3; ++pass) {
        pauses.release();
        EXPECT_EQ(1000, pauses.held());
    }
    EXPECT_EQ(1, tunnels.built());
    EXPECT_TRUE(switches->newChanges().empty());
    // A second "NETWORK OFFLINE" finds nothing to stop.
    send("BOOT_EVENT_NOTIFICATION", "NETWORK OFFLINE");
    EXPECT_EQ(1, tunnels.stopped());

    // Stands for a long countdown left by a tunnel. Coming online has to clear it, or the next
    // tunnel would be a hundred passes away.
    Orvane::Core::reconnect_countdown = 100;
    send("BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE");
    EXPECT_EQ(0, Orvane::Core::reconnect_countdown.load());
    pauses.release();
    // No pause has the interval -1, so the limit ends the call after two releases. The two are the
    // flush, due because a tunnel has run before; no one-second countdown pass comes ahead of
    // them.
    EXPECT_EQ((std::vector<long>{5000, 5000}), pauses.releaseUntilHeld(-1, 2));
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"network off", "network on"}), switches->newChanges());
}

TEST_F(RelayServiceTest, DisableTogglesNetworkingOnlyWhileTheRelayRuns)
{
    // The last column lists pauses on the test's thread, where the message is handled: the 2
    // seconds between networking off and on. When networking is already off, the relay is stopped
    // without touching it.
    struct Case {
        bool running, networkOn;
        std::vector<std::string> changes;
        std::vector<long> pauses;
    } cases[] = {
        {false, true, {}, {}},
        {true, false, {}, {}},
        {true, true, {"network off", "network on"}, {2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.running) + std::to_string(c.networkOn));
        switches->_network = c.networkOn;
        if (c.running) {
            send("ENABLE_RELAY");
            // A flush may come first: a tunnel has run before.
            const int before = tunnels.built();
            // Releases whatever pause comes up until the new tunnel exists. How many there are
            // depends on whether a flush is due, so a fixed number of releases would not fit both
            // running rows.
            ASSERT_TRUE(eventually([&] {
                if (tunnels.built() > before) return true;
                if (pauses.isHeld()) pauses.release();
                return false;
            }));
        }
        // Throws away the changes made while starting, such as those of a flush, so the comparison
        // below sees only what DISABLE_RELAY does.
        switches->newChanges();
        const int stoppedBefore = tunnels.stopped();
        // The recorded pauses add up over the rows, so only those after this position are
        // compared.
        const std::size_t pausesBefore = pauses.testThreadPauses().size();
        send("DISABLE_RELAY");
        EXPECT_EQ(c.changes, switches->newChanges());
        const std::vector<long> all = pauses.testThreadPauses();
        EXPECT_EQ(
            c.pauses,
            std::vector<long>(all.begin() + static_cast<std::ptrdiff_t>(pausesBefore), all.end()));
        if (c.running) {
            EXPECT_TRUE(eventually([&] { return tunnels.stopped() == stoppedBefore + 1; }));
            // The flush of the stopped tunnel is not due: the relay is no longer wanted.
            EXPECT_EQ(1000, pauses.held());
            // One more full pass shows that the idle thread really leaves the network alone; a
            // flush still pending would show up as a 5-second pause here.
            pauses.release();
            EXPECT_EQ(1000, pauses.held());
            EXPECT_TRUE(switches->newChanges().empty());
        }
        EXPECT_EQ(c.running ? stoppedBefore + 1 : stoppedBefore, tunnels.stopped());
    }
}

TEST_F(RelayServiceTest, ShutDownDuringAFlushEndsItButTurnsNetworkingBackOn)
{
    // A countdown of 0 still costs one one-second pass before the flush, as the pauses below show.
    tunnels.planEnding(0);
    send("ENABLE_RELAY");
    pauses.release();
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 1; }));
    ASSERT_EQ(1000, pauses.held());
    pauses.release();
    ASSERT_EQ(5000, pauses.held());
    EXPECT_EQ((std::vector<std::string>{"network off"}), switches->newChanges());
    events.messages();

    // The shutdown runs on a thread of its own because the driver still holds the service's thread
    // in the flush. Called here, it could wait for a pause that only this thread can release.
    std::thread stopping([this] { service.shutdown(); });
    // The unsubscription is posted after the pauses were interrupted.
    ASSERT_TRUE(eventually([this] {
        for (const MessagePtr& m : events.messages())
            if (m->getOperation() == "UNSUBSCRIBEALL") return true;
        return false;
    }));
    // Released only after the unsubscription was seen, so the flush finds the shutdown already
    // under way when its pause ends.
    pauses.runFree();
    stopping.join();
    // The second half of the flush must run even when it is cut short, or the program would be
    // left with networking off. No further tunnel may follow.
    EXPECT_EQ((std::vector<std::string>{"network on"}), switches->newChanges());
    EXPECT_EQ(1, tunnels.built());
    EXPECT_TRUE(logged(" CoreRelayService Thread Exiting "));
    EXPECT_TRUE(logged("CoreRelayService:Shutdown complete"));
}

TEST_F(RelayServiceTest, ShutDownStopsARunningTunnel)
{
    send("ENABLE_RELAY");
    pauses.release();
    ASSERT_TRUE(eventually([this] { return tunnels.built() == 1; }));
    // The client would otherwise hold the io_service for an hour. TearDown calls shutdown once
    // more, so a second call has to be allowed.
    service.shutdown();
    EXPECT_EQ(1, tunnels.stopped());
    EXPECT_TRUE(logged(" CoreRelayService Thread Exiting "));
}

TEST_F(RelayServiceTest, MessagesWithoutFullRightsAndUnknownOnesAreIgnored)
{
    // The local owner acting through the user interface, which is still less than the internal key
    // that send() uses by default.
    const AuthKey owner(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                        AuthKey::AUTH_LOCATION_LOCAL);
    struct Case {
        std::string operation, event, logged;
    } cases[] = {
        {"BOOT_EVENT_NOTIFICATION", "NETWORK ONLINE",
         "Relay: Failed Authentication for Event Notification"},
        {"ENABLE_RELAY", "", "Relay: Failed Authentication for EnableRelay"},
        {"DISABLE_RELAY", "", "Relay: Failed Authentication for DisableRelay"},
    };
    for (const Case& c : cases) {
        send(c.operation, c.event, owner);
        EXPECT_EQ(c.logged, reported().back());
    }
    send("RESTART_RELAY");
    EXPECT_EQ("Unknown Message Received by Relay ServiceRESTART_RELAY", reported().back());
    // Lets the thread make one pass after all the messages, so that a refused one that had still
    // marked the relay as wanted would show up as a tunnel.
    pauses.release();
    EXPECT_EQ(1000, pauses.held());
    EXPECT_EQ(0, tunnels.built());
    EXPECT_TRUE(switches->changes().empty());
}

// No service is started here: getRelayIP is called directly on the test's thread. It writes to the
// log under the service's name, so the capture uses that name.
class RelayAddressTest : public RelayProfileTest {
protected:
    // Takes the number of lines logged before the call under test and returns the errors logged
    // since.
    std::vector<std::string> errorsSince(std::size_t first) const
    {
        std::vector<std::string> errors;
        const std::vector<CapturedLog::Line> lines = log.lines();
        for (std::size_t i = first; i < lines.size(); ++i)
            if (lines[i].priority == Poco::Message::PRIO_ERROR) errors.push_back(lines[i].text);
        return errors;
    }
    std::string lastError() const
    {
        std::string text;
        for (const CapturedLog::Line& line : log.lines())
            if (line.priority == Poco::Message::PRIO_ERROR) text = line.text;
        return text;
    }
    static std::string fakeURL(int port, const std::string& query)
    {
        return "https://127.0.0.1:" + std::to_string(port) + "/api/relay/getrelay.php" + query;
    }
    static std::string answering(const std::string& body)
    {
        std::string encoded;
        // The listed characters are percent-encoded so that the whole body travels as one query
        // value; "<relay>" becomes "%3Crelay%3E". A bare "&" in it would end the value early.
        Poco::URI::encode(body, "<>/&=?", encoded);
        return "?body=" + encoded;
    }

    CapturedLog log{"CoreRelayService"};
};

TEST_F(RelayAddressTest, TheAddressServicesReplyGivesTheAddressOnlyWhenItNamesOne)
{
    FakeDirectoryServer& fake = sharedFakeDirectory();
    const int good = fake.port(GOOD_CERT);
    // Port 0 makes the system pick a free port. Once the socket is closed nothing listens there,
    // which gives the table an address that refuses connections.
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    const int closedPort = closed.address().port();
    closed.close();
    // A reply that arrives but names no address, even one with broken XML, logs no error; a bad
    // status or a failed connection does. The last row serves a good reply under a certificate
    // from another authority, so it has to fail although its content is right.
    struct Case {
        std::string url;
        std::string address;  ///< "" for none
        std::string error;    ///< the start of the last error line, "" for none
    } cases[] = {
        {fakeURL(good, answering("<relay><ip>127.0.0.3</ip></relay>")), "127.0.0.3", ""},
        {fakeURL(good, answering("<relay><port>24466</port></relay>")), "", ""},
        {fakeURL(good, answering("<relay><ip></ip></relay>")), "", ""},
        {fakeURL(good, answering("<other><ip>127.0.0.3</ip></other>")), "", ""},
        {fakeURL(good, answering("<relay><ip>127.0.0.3</ip>")), "", ""},
        {fakeURL(good, "?status=404"), "", "Orvane Get SessionID failed with Bad HTTP Status"},
        {fakeURL(closedPort, ""), "", "Exception when Getting Relay IP: "},
        {fakeURL(fake.port(OTHER_CA_CERT), answering("<relay><ip>127.0.0.3</ip></relay>")), "",
         "Exception when Getting Relay IP: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        useRelayServiceURL(c.url);
        const std::size_t linesBefore = log.lines().size();
        // The marker shows that the caller's string is left alone when no address is found.
        std::string address = "unchanged";
        EXPECT_EQ(!c.address.empty(), Orvane::Core::getRelayIP(address));
        EXPECT_EQ(c.address.empty() ? "unchanged" : c.address, address);
        const std::vector<std::string> errors = errorsSince(linesBefore);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_EQ(1u, errors.size());
            // rfind with position 0 can match only at the start, so this is a test for a prefix;
            // the rest of the line depends on the failure.
            EXPECT_EQ(0u, errors[0].rfind(c.error, 0)) << errors[0];
        }
    }
}

TEST_F(RelayAddressTest, AReplyAbove64KiBGivesNoAddressAndIsNotLogged)
{
    FakeDirectoryServer& fake = sharedFakeDirectory();
    // The XML in front is complete and names an address, so the size alone makes the reply fail:
    // 65536 blanks plus the XML go past 64 KiB.
    const std::string padding(64 * 1024, ' ');
    fake.plan({{200, "<relay><ip>127.0.0.3</ip></relay>" + padding}});
    useRelayServiceURL(fakeURL(fake.port(GOOD_CERT), ""));
    std::string address;
    EXPECT_FALSE(Orvane::Core::getRelayIP(address));
    EXPECT_EQ(0u, lastError().rfind("Exception when Getting Relay IP: ", 0)) << lastError();
    for (const CapturedLog::Line& line : log.lines())
        EXPECT_EQ(std::string::npos, line.text.find("127.0.0.3"));
    // The fake server is shared between tests, so the planned reply has to be cleared.
    fake.plan({});
}

TEST_F(RelayAddressTest, TheLastVerifiedRelayIsTriedOnceAndLoopbackNever)
{
    FakeDirectoryServer& fake = sharedFakeDirectory();
    useRelayServiceURL(
        fakeURL(fake.port(GOOD_CERT), answering("<relay><ip>127.0.0.4</ip></relay>")));
    // Discards requests recorded earlier, so that the counts below start at zero.
    fake.newRequests();

    Orvane::Core::rememberRelayIP("127.0.0.2");
    EXPECT_EQ("127.0.0.2",
              Orvane::API::ConfigManager::getConfigValue("CORERELAY", "LASTUSEDRELAYIP", ""));
    std::string address;
    ASSERT_TRUE(Orvane::Core::getRelayIP(address));
    EXPECT_EQ("127.0.0.2", address);
    EXPECT_TRUE(fake.newRequests().empty());
    // The address is taken out of the configuration as it is handed out. The default "x" tells an
    // entry that is stored empty from one that is missing.
    EXPECT_EQ("", Orvane::API::ConfigManager::getConfigValue("CORERELAY", "LASTUSEDRELAYIP", "x"));
    // With the remembered address used up, the second call has to ask the service. A relay that no
    // longer answers is therefore not tried again and again.
    ASSERT_TRUE(Orvane::Core::getRelayIP(address));
    EXPECT_EQ("127.0.0.4", address);
    EXPECT_EQ(1u, fake.newRequests().size());

    // Read from the configuration when the cache is fresh; loopback is never handed out.
    struct Case {
        std::string stored, address;
        std::size_t asked;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2", 0}, {"127.0.0.1", "127.0.0.4", 1}, {"", "127.0.0.4", 1}};
    for (const Case& c : cases) {
        Orvane::API::ConfigManager::setConfigValue("CORERELAY", "LASTUSEDRELAYIP", c.stored);
        // The address is also cached in memory; without this the value just written to the
        // configuration would not be read.
        Orvane::Core::forgetRelayIP();
        ASSERT_TRUE(Orvane::Core::getRelayIP(address)) << c.stored;
        EXPECT_EQ(c.address, address) << c.stored;
        // newRequests() returns what came in since its last call, so each row counts its own
        // requests: none when the stored address is used, one when it is empty or loopback.
        EXPECT_EQ(c.asked, fake.newRequests().size()) << c.stored;
    }
}

TEST_F(RelayAddressTest, TheStandInNamesTheLoopbackRelay)
{
    ServicesProcess services;
    useRelayServiceURL("https://" + services.hostAndPort() + "/api/relay/getrelay.php");
    std::string address;
    ASSERT_TRUE(Orvane::Core::getRelayIP(address));
    // Loopback is passed over only as a remembered address. When the address service itself names
    // it, it is accepted, which local runs depend on.
    EXPECT_EQ("127.0.0.1", address);
    // One copy of the lines: each call of lines() returns a new one.
    const std::vector<CapturedLog::Line> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const CapturedLog::Line& l) {
        return l.text == "--- Orvane Server Response: <relay><ip>127.0.0.1</ip></relay>";
    }));
}

/// The real tunnel client, as the service builds it in the program.
class RelayServiceRealTunnel : public RelayTunnel {
public:
    RelayServiceRealTunnel(boost::asio::io_service& io, boost::asio::ssl::context& context,
                           std::shared_ptr<Orvane::Core::TunnelEnvironment> environment)
        : _client(io, context, std::move(environment))
    {
    }
    void close() override { _client.close(); }
    void stop() override { _client.stop(); }

private:
    Orvane::Core::tunnel_client_local _client;
};

// Uses the plain profile fixture, without the pause driver, so the service's pauses take real time
// and the connection goes over real sockets.
TEST_F(RelayProfileTest, TheServiceBuildsARealTunnelThatTheStandInRelayVerifies)
{
    // The relay key as scripts/run makes it; the stand-in issues the profile's token.
    const std::string key = work.file("relay-key.pem");
    ASSERT_EQ(
        0, runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                               "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key})
               .exitCode);
    ASSERT_EQ(0, runTool("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER", "-out",
                                     work.file("relay.der")})
                     .exitCode);
    ServicesProcess services(0, key);
    const ToolResult created = runTool(
        "curl",
        {"-sS", "--cacert", testPKI().caFile,
         "https://" + services.hostAndPort() + "/app/domain/createid?id=rita&email=rita%40x.org"});
    std::smatch token;
    // The token is the hex text in the reply's message element; the capture group leaves out the
    // tags around it.
    ASSERT_TRUE(std::regex_search(created.out, token, std::regex("<message>([0-9a-f]+)</message>")))
        << created.out;
    Orvane::API::ConfigManager::setConfigValue("LOOKUP", "AUTHTOKEN", token[1]);
    // Written in full instead of through useRelayServiceURL, which would replace the file with one
    // that has the URL only. The port and the public key, as hex of its DER bytes, are needed as
    // well.
    writeFile(work.file("config.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n"
              "<rowentry><name>RelayServiceURL</name><type>string</type><value>https://" +
                  services.hostAndPort() +
                  "/api/relay/getrelay.php</value></rowentry>\n"
                  "<rowentry><name>RelayPort</name><type>int</type><value>" +
                  std::to_string(services.relayPort()) +
                  "</value></rowentry>\n"
                  "<rowentry><name>RelayPublicKey</name><type>string</type><value>" +
                  toHex(readFile(work.file("relay.der"))) + "</value></rowentry>\n</variantrow>\n");
    {
        // The inner block ends the stay in the work folder before the service is started.
        ScopedWorkingDir in(work.path());
        Orvane::Settings()->getConfig()->init(root.path());
    }

    auto switches = std::make_shared<FakeSwitches>();
    CoreRelayService service(switches,
                             [](boost::asio::io_service& io, boost::asio::ssl::context& context,
                                std::shared_ptr<Orvane::Core::TunnelEnvironment> env) {
        return std::unique_ptr<RelayTunnel>(new RelayServiceRealTunnel(io, context, env));
    });
    Orvane::Core::reconnect_countdown = 0;
    ASSERT_TRUE(service.startup(Orvane::Dispatcher()));
    // Built by hand because send() belongs to the fixture with the fake tunnels. Without the
    // internal key the event would be refused.
    MessagePtr online =
        Orvane::Util::MessageUtil::createNewMessage(service.name(), "BOOT_EVENT_NOTIFICATION");
    (*online)["EVENT"]["EVENT_NAME"] = std::string("NETWORK ONLINE");
    online->setAuthKey(Orvane::Util::MessageUtil::internalKey());
    service.onMessage(static_cast<const Orvane::System::Dispatcher*>(Orvane::DeferredDispatcher()),
                      online);
    const auto logHas = [&services](const std::string& start) {
        for (const std::string& line : services.relayLog())
            if (line.rfind(start, 0) == 0) return true;
        return false;
    };
    // The relay's side of the handshake. The client learns of it a little later, which is why its
    // own state is awaited separately below.
    EXPECT_TRUE(eventually([&] { return logHas("VERIFIED rita."); }));
    // The client has taken VERIFIED; a loopback relay is not remembered for the next time.
    EXPECT_TRUE(eventually([] { return Orvane::API::NetworkManager::relayActive(); }));
    EXPECT_EQ("", Orvane::API::ConfigManager::getConfigValue("CORERELAY", "LASTUSEDRELAYIP", ""));
    // Shut-down ends the tunnel; networking was never paused for it.
    service.shutdown();
    EXPECT_TRUE(eventually([&] { return logHas("CLOSED rita."); }));
    // Disabling the relay may pause networking, but a plain shutdown of a running tunnel must not.
    for (const std::string& change : switches->changes()) {
        EXPECT_NE("network off", change);
    }
    EXPECT_EQ(0, services.stop());
}

}  // namespace

/*
 * Exercises the dispatchers, which deliver queued messages to registered services on a thread of
 * their own. Most tests create a private DeferredDispatcher, attach recording services, hold its
 * thread at a Gate while they fill the queue, then open the gate and compare what was recorded or
 * logged. Others use the two process-wide dispatchers through startup and shutdown. The later
 * tests cover straight posts, which call the service on the poster's thread and bypass the queue,
 * and what an unregistration has to wait for.
 */
#include "support/DispatchTestSupport.h"
#include "dispatch/DispatcherTesting.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/DeferredDispatcher.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/settings/ApplicationFlags.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "support/LogTap.h"

#include <Poco/Exception.h>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using Orvane::Test::LogTap;
using Orvane::Test::Gate;
using Orvane::Test::RecordingService;
using Orvane::Test::hasLine;
using Orvane::Test::message;

namespace {

// The two helpers let a test wait for a state of the queue instead of sleeping for a guessed time.
class DispatcherTest : public ::testing::Test {
protected:
    /// Waits until the dispatcher has handled everything queued before this call.
    static void drain(System::Dispatcher& dispatcher)
    {
        // The probe's message goes in behind the work already queued, so its arrival shows that
        // this work is done. The name "Probe" must be free on the dispatcher, because a second
        // registration of a name is refused.
        RecordingService probe("Probe");
        probe.attach(&dispatcher);
        dispatcher.postMessage(message("Probe", "FLUSH"));
        ASSERT_TRUE(probe.waitCount(1));
        // The probe is a local object, so it has to leave before the function returns.
        probe.detach(&dispatcher);
    }

    /// Waits until the dispatcher's queue holds `count` notifications.
    static bool waitQueued(const System::Dispatcher& dispatcher, int count)
    {
        // The deadline turns a count that is never reached into a failed assertion instead of a
        // hang.
        auto deadline = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
        // The count must match exactly, so the caller has to hold the dispatcher's thread at a
        // gate; a running thread could move the count past the value between two looks.
        while (dispatcher.queuedNotifications() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Collects the error logs written during a test. A timed-out unregistration leaves the
    // service's name in reasons(), so an empty list shows that none timed out.
    Orvane::Test::ErrorLogFolder errorLogs;
};

/// Throws what the operation names.
void throwFor(const System::Dispatcher*, Data::MessagePtr& m)
{
    if (m->getOperation() == "POCO") throw Poco::InvalidArgumentException("bad argument");
    if (m->getOperation() == "STD") throw std::runtime_error("std failure");
    // An int derives from no exception class, so just a catch-all handler can stop it. Operations
    // other than these three return normally.
    if (m->getOperation() == "OTHER") throw 42;
}

}  // namespace

// Covers the path of a message over both threads and back: main to replier, deferred to replier,
// main to asker.
TEST_F(DispatcherTest, TwoServicesExchangeThroughBothDispatchers)
{
    // "Replier" hands every request over to the deferred dispatcher and answers from
    // there; "Asker" collects the answers on the main dispatcher.
    RecordingService replier("Exchange.Replier",
                             [](const System::Dispatcher* from, Data::MessagePtr& m) {
        // One startup registers the replier with both dispatchers, so it sees a PING twice: first
        // on the main one, where it passes it on, then on the deferred one, where it answers.
        if (from->dispatcherId() == Defs::DISPATCHER_MAIN) {
            Orvane::DeferredDispatcher()->postMessage(m);
            return;
        }
        Data::MessagePtr answer = message("Exchange.Asker", "PONG");
        // The count carries the number of the PING into its PONG, so the order can be checked at
        // the end.
        answer->setCount(m->getCount());
        Orvane::Dispatcher()->postMessage(answer);
    });
    RecordingService asker("Exchange.Asker");
    replier.startup(Orvane::Dispatcher());
    asker.startup(Orvane::Dispatcher());

    const unsigned n = 20;
    for (unsigned i = 0; i < n; ++i) {
        Data::MessagePtr ping = message("Exchange.Replier", "PING");
        ping->setCount(i);
        Orvane::Dispatcher()->postMessage(ping);
    }
    ASSERT_TRUE(asker.waitCount(n));

    std::vector<RecordingService::Received> answers = asker.received();
    std::vector<RecordingService::Received> requests = replier.received();
    // 20 pings, each seen once by either dispatcher, make 40 requests.
    ASSERT_EQ(2 * n, requests.size());
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(i, answers[i].message->getCount());  // one thread each: order is kept
        EXPECT_EQ(Defs::DISPATCHER_MAIN, answers[i].via);
    }
    // The answers came through the main dispatcher, so their thread identifies it for the
    // comparison below.
    std::thread::id mainThread = answers[0].thread;
    std::size_t deferredSeen = 0;
    for (const auto& r : requests) {
        if (r.via == Defs::DISPATCHER_DEFERRED) {
            ++deferredSeen;
            EXPECT_NE(mainThread, r.thread);
        } else {
            EXPECT_EQ(mainThread, r.thread);
        }
    }
    EXPECT_EQ(n, deferredSeen);

    // After shutdown, neither dispatcher delivers to the replier.
    replier.shutdown();
    Orvane::Dispatcher()->postMessage(message("Exchange.Replier", "PING"));
    Orvane::DeferredDispatcher()->postMessage(message("Exchange.Replier", "PING"));
    // Both queues are emptied before the count is read again; otherwise a wrong delivery might
    // simply not have happened yet.
    drain(*Orvane::Dispatcher());
    drain(*Orvane::DeferredDispatcher());
    EXPECT_EQ(2 * n, replier.received().size());
    asker.shutdown();
}

TEST_F(DispatcherTest, UrgentMessagesOvertakeQueuedOnesLastPostedFirst)
{
    // Declared before the dispatcher and so destroyed after it: the dispatcher's thread uses the
    // gate inside the handler.
    Gate gate;
    System::DeferredDispatcher dispatcher;
    RecordingService service("Orderly", [&gate](const System::Dispatcher*, Data::MessagePtr& m) {
        if (m->getOperation() == "HOLD") gate.pass();
    });
    service.attach(&dispatcher);
    dispatcher.postMessage(message("Orderly", "HOLD"));
    // From here the thread is held inside the handler. The four messages below pile up, and their
    // order depends on the queue alone, not on timing.
    ASSERT_TRUE(gate.waitEntered());

    dispatcher.postMessage(message("Orderly", "first"));
    dispatcher.postMessage(message("Orderly", "second"));
    dispatcher.postUrgentMessage(message("Orderly", "urgent1"));
    dispatcher.postUrgentMessage(message("Orderly", "urgent2"));
    gate.open();
    ASSERT_TRUE(service.waitCount(5));
    // Each urgent message goes to the very front, so urgent2 overtakes urgent1, while the normal
    // ones keep their posting order.
    EXPECT_EQ((std::vector<std::string>{"HOLD", "urgent2", "urgent1", "first", "second"}),
              service.operations());
    service.detach(&dispatcher);
}

// A counter update goes out once more than fifty changes have built up. The messages are numbered
// so that the change that triggers it, and with it the expected counters, is known exactly.
TEST_F(DispatcherTest, CountersReachTheStatisticsServiceAfterFiftyChanges)
{
    LogTap log("DeferredDispatcher");
    System::DeferredDispatcher dispatcher;
    RecordingService thrower("Thrower", throwFor);
    RecordingService stats("bootstatsservice");
    thrower.attach(&dispatcher);                        // change 1: Registrations
    stats.attach(&dispatcher);                          // change 2
    dispatcher.postMessage(message("Nobody", "LOST"));  // changes 3, 4: Total, Discarded
    // Each delivered message is two changes (Total, Processed), also when its handler
    // throws. The 51st change is the Total count of the 24th message below.
    const char* ops[] = {"POCO", "STD", "OTHER"};
    // The first three messages make the handler throw in three different ways; the other 21 are
    // handled normally.
    for (int i = 0; i < 24; ++i)
        dispatcher.postMessage(message("Thrower", i < 3 ? ops[i] : "fine"));
    ASSERT_TRUE(stats.waitCount(1));
    ASSERT_TRUE(thrower.waitCount(24));  // the handler kept working after each throw

    Data::MessagePtr put = stats.received()[0].message;
    EXPECT_EQ("PUT", put->getOperation());
    // The update carries an internal owner key with local location, although no poster supplied
    // one.
    EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_INTERNAL, put->getAuthKey().authSource());
    EXPECT_EQ(Data::AuthKey::AUTH_ROLE_OWNER, put->getAuthKey().authRole());
    EXPECT_EQ(Data::AuthKey::AUTH_LOCATION_LOCAL, put->getAuthKey().authLocation());
    Data::VariantTable table;
    ASSERT_TRUE(table.read(
        Data::RawDataPtr(new Data::RawData(put->getRawData(), put->getRawDataLen(), false))));
    Data::VariantRow& row = table["DeferredDispatcher"];
    EXPECT_EQ(5, row.getNumFields());
    // The values add up to the change that triggered the update: 25 + 1 + 23 + 2 + 0 = 51. Total
    // is the lost message plus 24 to the thrower; the 24th is counted as received but not yet as
    // processed.
    EXPECT_EQ(25u, row["TotalMessages"].getUInt32());
    EXPECT_EQ(1u, row["DiscardedMessages"].getUInt32());
    EXPECT_EQ(23u, row["ProcessedMessages"].getUInt32());
    EXPECT_EQ(2u, row["Registrations"].getUInt32());
    // A counter that has not changed is sent too, as zero.
    EXPECT_EQ(0u, row["UnRegistrations"].getUInt32());

    auto lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "No Message Handler Found For Nobody for operation LOST"));
    // className() gives a name that depends on the compiler, so the expected text takes it from an
    // exception of the same class.
    Poco::InvalidArgumentException sample("bad argument");
    EXPECT_TRUE(hasLine(lines, std::string("Dispatcher Invoke Caught UnHandled Poco::Exception : "
                                           "Invalid argument: ") +
                                   sample.className() + " : bad argument"));
    EXPECT_TRUE(hasLine(lines, "Dispatcher Invoke Caught UnHandled std::exception : std failure"));
    EXPECT_TRUE(hasLine(lines, "Dispatcher Invoke Caught UnHandled Unknown Exception "));
    thrower.detach(&dispatcher);
    stats.detach(&dispatcher);
}

// Updates that fall due while queued work is still waiting are merged. The one that goes out has
// the counters as they stood at the last due change, not at the end of the run.
TEST_F(DispatcherTest, ARunOfWorkSendsOneUpdateWithTheCountersOfItsLastDueChange)
{
    Gate gate;
    System::DeferredDispatcher dispatcher;
    RecordingService holder("Holder",
                            [&gate](const System::Dispatcher*, Data::MessagePtr&) { gate.pass(); });
    RecordingService sink("Sink");
    RecordingService stats("bootstatsservice");
    holder.attach(&dispatcher);  // changes 1 to 3: Registrations
    sink.attach(&dispatcher);
    stats.attach(&dispatcher);
    dispatcher.postMessage(message("Holder", "HOLD"));  // change 4: Total; 5: Processed
    // With the thread held here, the 60 messages below are waiting together when the gate opens
    // and are handled as one run.
    ASSERT_TRUE(gate.waitEntered());
    // One run of 60 messages, two changes each: updates fall due at change 51 (Processed of
    // the 23rd) and at change 102 (Total of the 49th); only the second goes out.
    for (int i = 0; i < 60; ++i) dispatcher.postMessage(message("Sink", "TICK"));
    gate.open();
    ASSERT_TRUE(sink.waitCount(60));
    ASSERT_TRUE(stats.waitCount(1));
    // The run ends at change 5 + 120 = 125. The update and the probe add just a few more, which
    // stays below 153, so a second update seen here would be one that should have been merged.
    drain(dispatcher);
    ASSERT_EQ(1u, stats.received().size());

    Data::MessagePtr put = stats.received()[0].message;
    Data::VariantTable table;
    ASSERT_TRUE(table.read(
        Data::RawDataPtr(new Data::RawData(put->getRawData(), put->getRawDataLen(), false))));
    Data::VariantRow& row = table["DeferredDispatcher"];
    // Message number k makes changes 2k + 4 and 2k + 5, so change 102 is the Total of the 49th.
    // With HOLD that gives 50 received and 49 processed, and 50 + 49 + 3 registrations = 102.
    EXPECT_EQ(50u, row["TotalMessages"].getUInt32());
    EXPECT_EQ(49u, row["ProcessedMessages"].getUInt32());
    EXPECT_EQ(0u, row["DiscardedMessages"].getUInt32());
    EXPECT_EQ(3u, row["Registrations"].getUInt32());
    holder.detach(&dispatcher);
    sink.detach(&dispatcher);
    stats.detach(&dispatcher);
}

TEST_F(DispatcherTest, SecondRegistrationOfANameIsRefusedAndTheFirstKeepsReceiving)
{
    LogTap log("DeferredDispatcher");
    System::DeferredDispatcher dispatcher;
    RecordingService first("Twin"), second("Twin");
    first.attach(&dispatcher);
    // Both services carry the same name. The refusal shows in the log and in who receives the
    // message.
    second.attach(&dispatcher);
    dispatcher.postMessage(message("Twin", "HELLO"));
    drain(dispatcher);
    EXPECT_EQ(1u, first.received().size());
    EXPECT_TRUE(second.received().empty());
    EXPECT_TRUE(hasLine(log.lines(), "Service Already Registered Twin"));
    // The second service was refused, so there is no registration of its own to take back.
    first.detach(&dispatcher);
}

TEST_F(DispatcherTest, IsRegisteredFollowsRegistrationAndUnregistration)
{
    System::DeferredDispatcher dispatcher;
    RecordingService service("Asked");
    EXPECT_FALSE(dispatcher.isRegistered("Asked"));
    service.attach(&dispatcher);
    // True from the registration on: a message posted now reaches the service.
    EXPECT_TRUE(dispatcher.isRegistered("Asked"));
    dispatcher.postMessage(message("Asked", "HELLO"));
    EXPECT_TRUE(service.waitCount(1));
    // Names are compared with their case.
    EXPECT_FALSE(dispatcher.isRegistered("asked"));
    service.detach(&dispatcher);
    EXPECT_FALSE(dispatcher.isRegistered("Asked"));
}

// An unregistration is put ahead of the messages already waiting, so those for the leaving service
// find no handler and are logged as lost, one line for each.
TEST_F(DispatcherTest, MessagesQueuedBehindAnUnregistrationAreDiscarded)
{
    LogTap log("DeferredDispatcher");
    Gate gate;
    System::DeferredDispatcher dispatcher;
    RecordingService holder("Holder",
                            [&gate](const System::Dispatcher*, Data::MessagePtr&) { gate.pass(); });
    RecordingService leaving("Leaving");
    holder.attach(&dispatcher);
    leaving.attach(&dispatcher);
    dispatcher.postMessage(message("Holder", "HOLD"));
    ASSERT_TRUE(gate.waitEntered());
    for (const char* op : {"a", "b", "c"}) dispatcher.postMessage(message("Leaving", op));

    // detach blocks until the dispatcher has dealt with it, and the dispatcher is held at the
    // gate. On the test's own thread it would keep the gate from being opened.
    std::thread unregistering([&] { leaving.detach(&dispatcher); });
    // Three messages and the unregistration make four; HOLD is already in the handler and no
    // longer counted.
    ASSERT_TRUE(waitQueued(dispatcher, 4));  // the unregistration is queued, first in line
    gate.open();
    unregistering.join();
    drain(dispatcher);

    EXPECT_TRUE(leaving.received().empty());
    auto lines = log.lines();
    for (const char* op : {"a", "b", "c"})
        EXPECT_TRUE(hasLine(
            lines, std::string("No Message Handler Found For Leaving for operation ") + op));
    holder.detach(&dispatcher);
}

// Two threads keep posting while a service of the same name comes and goes, to hit the moment at
// which a delivery and an unregistration meet.
TEST_F(DispatcherTest, NothingArrivesAfterUnregistrationReturnsWhileMessagesFlow)
{
    System::DeferredDispatcher dispatcher;
    std::atomic<bool> stop(false);
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t)
        posters.emplace_back([&] {
            while (!stop) {
                // Keeps the backlog small, so that the drain at the end stays short. The look and
                // the post are separate steps, so two posters may go slightly over 50.
                if (dispatcher.queuedNotifications() < 50)
                    dispatcher.postMessage(message("Flow", "TICK"));
                std::this_thread::yield();
            }
        });

    std::atomic<int> lateDeliveries(0);
    for (int round = 0; round < 25; ++round) {
        std::atomic<bool> gone(false);
        RecordingService service("Flow", [&](const System::Dispatcher*, Data::MessagePtr&) {
            // `gone` is set as soon as detach has returned, so a delivery that finds it true came
            // too late.
            if (gone) ++lateDeliveries;
        });
        service.attach(&dispatcher);
        // Waiting for one delivery makes sure that messages are flowing to this service when it
        // leaves.
        ASSERT_TRUE(service.waitCount(1));
        service.detach(&dispatcher);
        gone = true;
        // The service object is destroyed here; a late delivery would also touch freed
        // memory, which the thread-sanitizer and address checks would catch.
    }
    stop = true;
    // The posters use local variables of this test and have to end before these go away. The drain
    // then handles their last messages before the counter is read.
    for (auto& p : posters) p.join();
    drain(dispatcher);
    EXPECT_EQ(0, lateDeliveries.load());
}

TEST_F(DispatcherTest, AHandlerMayShutItsOwnServiceDown)
{
    // From the main dispatcher's thread: the deferred registration is waited for, the main
    // one is removed at once. What is posted afterwards reaches neither.
    RecordingService witness("Dispatch.Witness");
    // The handler needs the service before that object exists, so it captures this pointer, which
    // is set before LEAVE can be posted.
    RecordingService* self = nullptr;
    RecordingService leaving("Dispatch.SelfStop",
                             [&self](const System::Dispatcher*, Data::MessagePtr& m) {
        if (m->getOperation() != "LEAVE") return;
        // Runs on the main dispatcher's own thread. An unregistration from the main dispatcher
        // that waited for that thread would wait for itself.
        self->shutdown();
        for (System::Dispatcher* d :
             {static_cast<System::Dispatcher*>(Orvane::Dispatcher()),
              static_cast<System::Dispatcher*>(Orvane::DeferredDispatcher())}) {
            d->postMessage(message("Dispatch.SelfStop", "AFTER"));
            // DONE follows AFTER in the same queue, so the witness's two DONE messages show that
            // both AFTER messages have been dealt with.
            d->postMessage(message("Dispatch.Witness", "DONE"));
        }
    });
    self = &leaving;
    leaving.startup(Orvane::Dispatcher());
    witness.startup(Orvane::Dispatcher());
    Orvane::Dispatcher()->postMessage(message("Dispatch.SelfStop", "LEAVE"));
    ASSERT_TRUE(witness.waitCount(2));
    EXPECT_EQ(std::vector<std::string>{"LEAVE"}, leaving.operations());
    EXPECT_TRUE(errorLogs.reasons().empty());  // no time-out
    witness.shutdown();
}

TEST_F(DispatcherTest, AnUnregistrationWithdrawsTheRegistrationItOvertakes)
{
    // The message about services left behind goes to the root logger, not to the dispatcher's own,
    // hence the two taps.
    LogTap rootLog("");
    LogTap log("DeferredDispatcher");
    Gate gate;
    {
        // The inner block destroys the dispatcher before the logs are checked, so that what its
        // shutdown writes is included.
        System::DeferredDispatcher dispatcher;
        RecordingService holder(
            "Holder", [&gate](const System::Dispatcher*, Data::MessagePtr&) { gate.pass(); });
        RecordingService brief("Brief");
        holder.attach(&dispatcher);
        dispatcher.postMessage(message("Holder", "HOLD"));
        ASSERT_TRUE(gate.waitEntered());
        brief.attach(&dispatcher);  // queued behind the held message
        std::thread unregistering([&] { brief.detach(&dispatcher); });
        // The two are the registration of "Brief" and its unregistration, which has overtaken it.
        ASSERT_TRUE(waitQueued(dispatcher, 2));  // the unregistration went to the front
        gate.open();
        unregistering.join();
        dispatcher.postMessage(message("Brief", "LATE"));
        drain(dispatcher);
        EXPECT_TRUE(brief.received().empty());
        holder.detach(&dispatcher);
    }
    EXPECT_FALSE(hasLine(rootLog.lines(), "Not all registered services have been unregistered!"));
    // No such line means that the overtaken registration was withdrawn and not carried out later,
    // which would have left a service behind for good.
    EXPECT_FALSE(hasLine(log.lines(), "RegisterService: Brief"));
}

/// A service whose messages "0", "1", ... each wait at the gate of that number.
class HeldService {
public:
    explicit HeldService(System::Dispatcher& dispatcher)
        : _dispatcher(dispatcher),
          _service("Holder", [this](const System::Dispatcher*, Data::MessagePtr& m) {
              // The operation is the index of a gate, so messages have to be numbered 0 to 2.
              _gates[std::stoi(m->getOperation())].pass();
          })
    {
        _service.attach(&_dispatcher);
    }
    ~HeldService()
    {
        // The gates open first, because detach waits for the dispatcher's thread, which may still
        // be held at one of them.
        for (Gate& gate : _gates) gate.open();
        _service.detach(&_dispatcher);
    }
    void post(int gate) { _dispatcher.postMessage(message("Holder", std::to_string(gate))); }
    Gate& gate(int gate) { return _gates[gate]; }

private:
    System::Dispatcher& _dispatcher;
    // Declared before the service and so destroyed after it, as the service's handler uses the
    // gates.
    Gate _gates[3];
    RecordingService _service;
};

TEST_F(DispatcherTest, AReturnedUnregistrationLeavesNoReferenceToTheEventInfo)
{
    // The event info holds delegates made by the service's code, which may be unloaded as
    // soon as the unregistration returns: the dispatcher must hold none of it by then, also
    // while its thread is still busy with the work queued around the registration.
    for (bool takenFirst : {false, true}) {
        SCOPED_TRACE(takenFirst ? "registration taken" : "registration withdrawn");
        System::DeferredDispatcher dispatcher;
        HeldService holder(dispatcher);
        RecordingService brief("Brief");
        holder.post(0);
        ASSERT_TRUE(holder.gate(0).waitEntered());
        // A weak pointer watches the event info without keeping it alive; it expires when the last
        // owner lets go.
        boost::weak_ptr<System::MessageEventInfo> info;
        std::thread unregistering;
        if (takenFirst) {
            // Taken in one batch with two held messages; the unregistration comes between.
            info = brief.attach(&dispatcher);
            holder.post(1);
            holder.post(2);
            // The registration, message 1 and message 2 wait together now and are taken in one
            // batch. The thread carries out the registration and stops in message 1.
            holder.gate(0).open();
            ASSERT_TRUE(holder.gate(1).waitEntered());
            unregistering = std::thread([&] { brief.detach(&dispatcher); });
            // Message 2, still in the batch, and the unregistration make two. The unregistration
            // goes ahead of message 2.
            EXPECT_TRUE(waitQueued(dispatcher, 2));
            holder.gate(1).open();
        } else {
            // Still queued, behind a held message, when the unregistration overtakes it.
            holder.post(1);
            info = brief.attach(&dispatcher);
            unregistering = std::thread([&] { brief.detach(&dispatcher); });
            // Message 1, the registration and the unregistration make three. Once gate 0 opens,
            // the unregistration runs first and withdraws the registration, then message 1 holds
            // the thread.
            EXPECT_TRUE(waitQueued(dispatcher, 3));
            holder.gate(0).open();
        }
        unregistering.join();
        // The thread is now inside the message after the unregistration: 2 in the first case, 1 in
        // the second. The batch is not finished, so a reference kept until its end would still be
        // there and fail the next check.
        ASSERT_TRUE(holder.gate(takenFirst ? 2 : 1).waitEntered());  // the thread is held
        EXPECT_TRUE(info.expired());
    }
}

TEST_F(DispatcherTest, UnregisteringAnUnknownNameLogsAndReturnsTrue)
{
    LogTap log("DeferredDispatcher");
    System::DeferredDispatcher dispatcher;
    RecordingService ghost("Ghost");
    // True means that the service is not registered afterwards, not that it was found. It also
    // comes back without a time-out here.
    EXPECT_TRUE(dispatcher.unRegisterMessageHandler(&ghost));
    EXPECT_TRUE(hasLine(log.lines(), "Service Not Found for Unregister Ghost"));
    EXPECT_TRUE(errorLogs.reasons().empty());
}

TEST_F(DispatcherTest, ATickForAServiceThatHasLeftIsDroppedWithoutAnError)
{
    LogTap log("DeferredDispatcher");
    System::DeferredDispatcher dispatcher;
    // The first tick comes from "TimerService", the second from another sender. Just the second
    // may be logged as an error, as a tick can still be under way when its service leaves.
    dispatcher.postMessage(Data::MessagePtr(new Data::Message("TimerService", "Gone", "TIMER")));
    dispatcher.postMessage(Data::MessagePtr(new Data::Message("Someone", "Gone", "TIMER")));
    drain(dispatcher);
    std::vector<std::string> errors;
    // In Poco a smaller number is a more severe priority, so this picks errors and worse.
    for (const auto& line : log.lines())
        if (line.priority <= Poco::Message::PRIO_ERROR) errors.push_back(line.text);
    EXPECT_EQ(std::vector<std::string>{"No Message Handler Found For Gone for operation TIMER"},
              errors);
}

TEST_F(DispatcherTest, PostingByValueDeliversACopyWithADefaultKey)
{
    System::DeferredDispatcher dispatcher;
    RecordingService service("Copies");
    service.attach(&dispatcher);
    Data::Message original("Me", "Copies", "COPY");
    // The key and the count are set to values that differ from the defaults, so that their loss in
    // the copy can be seen.
    original.setAuthKey(Util::MessageUtil::internalKey());
    original.setCount(7);
    original["Row"]["Field"] = std::string("value");
    dispatcher.postMessage(original);
    ASSERT_TRUE(service.waitCount(1));
    Data::MessagePtr got = service.received()[0].message;
    // Posting by value drops the key and the count. The table and the sequence number are kept, so
    // a sender that needs its key to arrive has to post a pointer.
    EXPECT_FALSE(got->getAuthKey().isValid());
    EXPECT_EQ(0u, got->getCount());
    EXPECT_EQ("value", got->getVariantTable()["Row"]["Field"].getString());
    EXPECT_EQ(original.getSeqNumber(), got->getSeqNumber());
    service.detach(&dispatcher);
}

TEST_F(DispatcherTest, ShutdownWithServicesStillRegisteredSaysSo)
{
    LogTap log("");
    RecordingService service("Forgotten");
    {
        System::DeferredDispatcher dispatcher;
        service.attach(&dispatcher);
        drain(dispatcher);
        dispatcher.shutdownAll();
        EXPECT_TRUE(hasLine(log.lines(), "Not all registered services have been unregistered!"));
        dispatcher.shutdownAll();  // a second call does nothing more
    }
    // Counted after the block, so a repeat by the second shutdownAll or by the dispatcher's
    // destructor would show up as 2.
    std::size_t count = 0;
    for (const auto& line : log.lines())
        count += line.text == "Not all registered services have been unregistered!";
    EXPECT_EQ(1u, count);
}

TEST_F(DispatcherTest, UnregistrationAfterTheThreadStoppedTimesOutAtOnce)
{
    LogTap log("Dispatcher");
    LogTap quiet("");  // the stopped dispatcher still holds the service
    System::DeferredDispatcher dispatcher;
    RecordingService service("Orphan");
    service.attach(&dispatcher);
    // The registration must have been carried out before the thread stops; otherwise it would
    // still be waiting in the queue.
    drain(dispatcher);
    dispatcher.shutdownAll();

    // No thread is left to serve the request, so the call gives up without waiting. It still
    // returns true; the time-out shows in the log and in the error log named after the service.
    EXPECT_TRUE(dispatcher.unRegisterMessageHandler(&service));
    EXPECT_TRUE(hasLine(log.lines(),
                        ":Orvane::System::Dispatcher::unRegisterMessageHandlerDispatcher [1]  "
                        "has not serviced request in time for : Orphan. Writing ErrorLog"));
    EXPECT_EQ(std::vector<std::string>{"Orphan"}, errorLogs.reasons());
}

// When the thread is stuck in a handler, the unregistration gives up after a limit of 60 seconds,
// or 50 while the application is exiting, and the service must then get nothing more.
TEST_F(DispatcherTest, StuckUnregistrationTimesOutOnTheClockAndCutsTheServiceOff)
{
    struct Case {
        bool exiting;
        Poco::Int64 limitSeconds;
    };
    for (const Case& c : {Case{false, 60}, Case{true, 50}}) {
        SCOPED_TRACE(c.exiting ? "exiting" : "running");
        // The limit is measured on this clock, which the test moves by hand, so a minute passes at
        // once.
        Util::ManualClock clock;
        Orvane::ApplicationExiting(c.exiting);
        LogTap log("Dispatcher");
        Gate gate;
        System::DeferredDispatcher dispatcher;
        RecordingService stuck("Stuck", [&gate](const System::Dispatcher*, Data::MessagePtr& m) {
            if (m->getOperation() == "HOLD") gate.pass();
        });
        RecordingService witness("Witness");
        stuck.attach(&dispatcher);
        witness.attach(&dispatcher);
        dispatcher.postMessage(message("Stuck", "HOLD"));
        ASSERT_TRUE(gate.waitEntered());

        auto unregistered = std::async(std::launch::async,
                                       [&] { return dispatcher.unRegisterMessageHandler(&stuck); });
        // HOLD is in the handler, so the one item in the queue is the unregistration, and its wait
        // has begun.
        ASSERT_TRUE(waitQueued(dispatcher, 1));
        // One second short of the limit, at 59 or 49 seconds, the call must still be waiting; the
        // 50 real milliseconds give a wrong return time to show.
        clock.advanceSeconds(c.limitSeconds - 1);
        EXPECT_EQ(std::future_status::timeout,
                  unregistered.wait_for(std::chrono::milliseconds(50)));
        // The total is now 61 or 51 seconds, just past the limit.
        clock.advanceSeconds(2);
        ASSERT_EQ(std::future_status::ready, unregistered.wait_for(Orvane::Test::SAFETY_WAIT));
        EXPECT_TRUE(unregistered.get());
        EXPECT_TRUE(hasLine(log.lines(), "has not serviced request in time for : Stuck"));

        // An urgent message goes ahead of the unregistration still in the queue: it must
        // not reach the service any more.
        dispatcher.postUrgentMessage(message("Stuck", "LATE"));
        gate.open();
        dispatcher.postMessage(message("Witness", "AFTER"));
        // The witness's message was posted last and normally, so LATE has been dealt with when it
        // arrives.
        ASSERT_TRUE(witness.waitCount(1));
        EXPECT_EQ(std::vector<std::string>{"HOLD"}, stuck.operations());
        witness.detach(&dispatcher);
        // The flag belongs to the whole process and would shorten the limit in later tests.
        Orvane::ApplicationExiting(false);
    }
    EXPECT_EQ((std::vector<std::string>{"Stuck", "Stuck"}), errorLogs.reasons());
}

namespace {

/// A service that takes straight posts: records the thread of each straight call, passes
/// `gate` first when given, and takes the message when `takes` is true.
class StraightService : public RecordingService {
public:
    StraightService(const std::string& name, bool takes, Gate* gate = nullptr)
        : RecordingService(name), _takes(takes), _gate(gate)
    {
    }
    // A service has to opt in here; the plain RecordingService does not and is passed over by
    // postStraight.
    bool takesStraightPosts() const override { return true; }
    bool takeStraight(Data::MessagePtr& message) override
    {
        // The gate comes before the lock, so that straight() can still be read while a call is
        // held. It also means that a held call is recorded once it goes on, which later tests rely
        // on.
        if (_gate) _gate->pass();
        std::lock_guard<std::mutex> lock(_mutex);
        _straight.push_back({message->getOperation(), std::this_thread::get_id()});
        return _takes;
    }
    std::vector<std::pair<std::string, std::thread::id>> straight() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _straight;
    }

private:
    const bool _takes;
    Gate* const _gate;
    // Straight calls arrive on the posters' threads while the test reads the list on its own.
    mutable std::mutex _mutex;
    std::vector<std::pair<std::string, std::thread::id>> _straight;
};

}  // namespace

// postStraight returns true just when the service is registered, takes straight posts and accepts
// the message. In the other cases the message is not queued either.
TEST_F(DispatcherTest, StraightPostsReachOnlyARegisteredServiceThatTakesThem)
{
    StraightService taking("Straight.Taking", true);
    StraightService declining("Straight.Declining", false);
    RecordingService plain("Straight.Plain");
    for (System::Service* service : std::vector<System::Service*>{&taking, &declining, &plain})
        service->startup(Orvane::Dispatcher());

    const struct {
        const char* service;
        bool taken;
    } cases[] = {{"Straight.Taking", true},
                 {"Straight.Declining", false},
                 {"Straight.Plain", false},
                 {"Straight.Nobody", false}};
    for (const auto& c : cases) {
        Data::MessagePtr m = message(c.service, "ASK");
        EXPECT_EQ(c.taken, Orvane::Dispatcher()->postStraight(m)) << c.service;
    }
    // Had a message been queued as well, it would be delivered before the drain ends and seen by
    // the check below.
    drain(*Orvane::Dispatcher());
    // Called on this thread, and not through the queue as well.
    const auto calls = taking.straight();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::this_thread::get_id(), calls[0].second);
    // The declining service was asked once, and its refusal became the result of the post.
    EXPECT_EQ(1u, declining.straight().size());
    for (const RecordingService* s :
         std::vector<const RecordingService*>{&taking, &declining, &plain})
        EXPECT_TRUE(s->received().empty());

    taking.shutdown();
    Data::MessagePtr late = message("Straight.Taking", "LATE");
    EXPECT_FALSE(Orvane::Dispatcher()->postStraight(late));
    EXPECT_EQ(1u, taking.straight().size());
    declining.shutdown();
    plain.shutdown();
}

namespace {

// The tests' post seam: takes what is posted to "Tapped.Taken" on the posting thread.
std::vector<std::string> tappedOperations;
// Runs on the posting thread. The list needs no lock, as the one test that uses it posts from a
// single thread.
bool takeTapped(const Data::MessagePtr& m)
{
    if (m->getToService() != "Tapped.Taken") return false;
    tappedOperations.push_back(m->getOperation());
    return true;
}

}  // namespace

TEST_F(DispatcherTest, APostSeamTakesWhatItAnswersForAndLeavesTheRestQueued)
{
    RecordingService taken("Tapped.Taken");
    RecordingService passed("Tapped.Passed");
    taken.startup(Orvane::Dispatcher());
    passed.startup(Orvane::Dispatcher());
    // The list outlives the test, so it is emptied in case the test is run again in the same
    // process.
    tappedOperations.clear();
    System::Testing::postTaken = &takeTapped;
    Orvane::Dispatcher()->postMessage(message("Tapped.Taken", "ONE"));
    Orvane::Dispatcher()->postUrgentMessage(message("Tapped.Taken", "URGENT"));
    // Dereferencing picks the overload that posts by value, which has to ask the seam as well.
    Orvane::Dispatcher()->postMessage(*message("Tapped.Taken", "COPY"));
    Orvane::Dispatcher()->postMessage(message("Tapped.Passed", "TWO"));
    Orvane::DeferredDispatcher()->postMessage(message("Tapped.Taken", "DEFERRED"));
    // The seam applies to the whole process, so it is removed here; the AFTER posted next has to
    // arrive through the queue.
    System::Testing::postTaken = nullptr;
    Orvane::Dispatcher()->postMessage(message("Tapped.Taken", "AFTER"));
    drain(*Orvane::Dispatcher());

    // Taken at once, in posting order, by both dispatchers; nothing taken is delivered.
    EXPECT_EQ((std::vector<std::string>{"ONE", "URGENT", "COPY", "DEFERRED"}), tappedOperations);
    EXPECT_EQ((std::vector<std::string>{"AFTER"}), taken.operations());
    EXPECT_EQ((std::vector<std::string>{"TWO"}), passed.operations());
    taken.shutdown();
    passed.shutdown();
}

// A straight call runs outside the dispatcher's thread, so the unregistration has to wait for it
// separately. Otherwise the service could be destroyed while a call is still inside it.
TEST_F(DispatcherTest, AnUnregistrationWaitsForTheStraightCallsUnderWay)
{
    Gate gate;
    StraightService held("Straight.Held", true, &gate);
    held.startup(Orvane::Dispatcher());
    std::thread caller([&] {
        Data::MessagePtr m = message("Straight.Held", "HOLD");
        EXPECT_TRUE(Orvane::Dispatcher()->postStraight(m));
    });
    ASSERT_TRUE(gate.waitEntered());
    // The service records the call as it leaves it: recorded when the unregistration returns.
    std::atomic<bool> callDoneAtReturn(false);
    // shutdown blocks while the call is held, so it runs on another thread and leaves this one
    // free to open the gate.
    std::future<void> leaving = std::async(std::launch::async, [&] {
        held.shutdown();
        // Read the moment shutdown returns. The held call makes its entry after passing the gate,
        // so a size of 1 shows that it had gone on by then.
        callDoneAtReturn = held.straight().size() == 1;
    });
    // Time for an unregistration that did not wait to return.
    EXPECT_EQ(std::future_status::timeout, leaving.wait_for(std::chrono::milliseconds(50)));
    gate.open();
    leaving.get();
    caller.join();
    EXPECT_TRUE(callDoneAtReturn);
}

TEST_F(DispatcherTest, AnUnregistrationWaitsOnlyForTheCallsIntoItsOwnService)
{
    // A straight call held in one service (as a web thread waiting for a lock that the
    // thread stopping a plug-in holds) keeps no other service from leaving.
    Gate gate;
    StraightService held("Straight.Busy", true, &gate);
    StraightService idle("Straight.Idle", true);
    RecordingService plain("Straight.Plain");
    for (System::Service* service : std::vector<System::Service*>{&held, &idle, &plain})
        service->startup(Orvane::Dispatcher());
    std::thread caller([&] {
        Data::MessagePtr m = message("Straight.Busy", "HOLD");
        EXPECT_TRUE(Orvane::Dispatcher()->postStraight(m));
    });
    ASSERT_TRUE(gate.waitEntered());
    // The gate is still closed. If these two waited for the call held in the other service, the
    // test would stop here.
    idle.shutdown();
    plain.shutdown();
    // Both left while the call was still held (the service records it as the gate opens).
    EXPECT_TRUE(held.straight().empty());
    gate.open();
    caller.join();
    // Comes after the gate has opened, because this service's own unregistration does wait for its
    // call.
    held.shutdown();
}

namespace {

/// A service that unregisters itself from inside a straight call, as a service may stop
/// from inside one of its handlers.
class LeavingService : public StraightService {
public:
    explicit LeavingService(const std::string& name) : StraightService(name, true) {}
    bool takeStraight(Data::MessagePtr& message) override
    {
        // The unregistration must not wait for the straight call it is made from, or it would wait
        // for itself.
        shutdown();
        // Recorded after leaving, so the call is seen to run to its end on a service that is no
        // longer registered.
        return StraightService::takeStraight(message);
    }
};

/// A plug-in's service that takes the one operation "known".
class KnowingService : public RecordingService {
public:
    using RecordingService::RecordingService;
    bool takesOperation(const std::string& operation) const override
    {
        return operation == "known";
    }
};

}  // namespace

TEST_F(DispatcherTest, AServiceMayLeaveFromInsideItsOwnStraightCall)
{
    LeavingService leaving("Straight.Leaving");
    leaving.startup(Orvane::Dispatcher());
    // Runs on another thread, so that a call waiting for itself fails the timed wait below.
    std::future<bool> call = std::async(std::launch::async, [] {
        Data::MessagePtr m = message("Straight.Leaving", "LEAVE");
        return Orvane::Dispatcher()->postStraight(m);
    });
    ASSERT_EQ(std::future_status::ready, call.wait_for(Orvane::Test::SAFETY_WAIT));
    EXPECT_TRUE(call.get());
    EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("Straight.Leaving"));
    Data::MessagePtr late = message("Straight.Leaving", "LATE");
    EXPECT_FALSE(Orvane::Dispatcher()->postStraight(late));
    // Still 1: the late post was turned away before it reached the service.
    EXPECT_EQ(1u, leaving.straight().size());
}

TEST_F(DispatcherTest, AServiceIsAskedWhatItTakesOnlyWhileRegistered)
{
    KnowingService knowing("Ops.Knowing");
    knowing.startup(Orvane::Dispatcher());
    // A service that does not declare its operations, as a plug-in written without the
    // question is: sent every one.
    RecordingService plain("Ops.Plain");
    plain.startup(Orvane::Dispatcher());
    // A registered service without its own answer takes every operation, even an empty one. An
    // unknown service takes none, so false can mean either "not this operation" or "not there".
    const struct {
        const char* service;
        const char* operation;
        bool taken;
    } cases[] = {{"Ops.Knowing", "known", true},      {"Ops.Knowing", "other", false},
                 {"Ops.Knowing", "", false},          {"Ops.Plain", "known", true},
                 {"Ops.Plain", "START_UPLOAD", true}, {"Ops.Plain", "", true},
                 {"Ops.Nobody", "known", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.taken, Orvane::Dispatcher()->takesOperation(c.service, c.operation))
            << c.service << "/" << c.operation;
    knowing.shutdown();
    plain.shutdown();
    // Both answers were true above, so this false comes from the unregistration.
    EXPECT_FALSE(Orvane::Dispatcher()->takesOperation("Ops.Knowing", "known"));
    EXPECT_FALSE(Orvane::Dispatcher()->takesOperation("Ops.Plain", "known"));
}

TEST(DispatchAccessorsTest, EveryThreadGetsTheSameRunningDispatchers)
{
    // Holds the threads back until they have been started, so that their first calls to the
    // accessors come as close together as possible.
    std::atomic<bool> go(false);
    std::vector<System::MessageDispatcher*> mains(6);
    std::vector<System::DeferredDispatcher*> deferreds(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < mains.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Each thread writes its own slot, and the slots are read after the joins, so no lock
            // is needed.
            mains[i] = Orvane::Dispatcher();
            deferreds[i] = Orvane::DeferredDispatcher();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < mains.size(); ++i) {
        EXPECT_EQ(Orvane::Dispatcher(), mains[i]);
        EXPECT_EQ(Orvane::DeferredDispatcher(), deferreds[i]);
    }
    EXPECT_EQ(Defs::DISPATCHER_MAIN, Orvane::Dispatcher()->dispatcherId());
    EXPECT_EQ("Dispatcher", Orvane::Dispatcher()->dispatcherName());
    EXPECT_EQ(Defs::DISPATCHER_DEFERRED, Orvane::DeferredDispatcher()->dispatcherId());
    EXPECT_EQ("DeferredDispatcher", Orvane::DeferredDispatcher()->dispatcherName());
    // Two calls have to give the same object, not a new one each time.
    EXPECT_EQ(Orvane::SyncProxyService(), Orvane::SyncProxyService());
    EXPECT_EQ(Orvane::StatsService(), Orvane::StatsService());
    EXPECT_EQ("SyncProxyService", Orvane::SyncProxyService()->name());
    EXPECT_EQ("bootstatsservice", Orvane::StatsService()->name());
}

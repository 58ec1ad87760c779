/*
 * Drives a sync proxy that gives each request a token and queues the replies naming that token
 * until a final reply or a cancel ends the request. Many tests call onMessage directly on the test
 * thread, so the token's queue, its complete and cancelled flags and the proxy's pending count can
 * be checked as soon as the call returns. Others run real services on the main dispatcher, or use
 * the hand-over path that queues a reply on the sender's own thread. The waiting tests put callers
 * on separate threads, because the property under test is that a caller wakes when its request
 * ends.
 */
#include "support/DispatchTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/util/SecureRandom.h"
#include "dispatch/SyncProxyTesting.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace Orvane;
using Orvane::Test::LogTap;
using Orvane::Test::RecordingService;
using Orvane::Test::collectReplies;
using Orvane::Test::hasLine;
using Orvane::Test::message;
using Util::MessageUtil;

namespace {

/// A started sync proxy on the process's main dispatcher (the service name is taken while
/// the fixture lives).
class SyncProxyTest : public ::testing::Test {
protected:
    SyncProxyTest() { proxy.startup(Orvane::Dispatcher()); }
    ~SyncProxyTest() override
    {
        // A test that shuts the proxy down itself clears the flag first, so the proxy is not shut
        // down a second time here.
        if (started) proxy.shutdown();
    }

    /// A request to a service nobody has registered; only its token matters here.
    System::SyncProxyTokenPtr request()
    {
        Data::MessagePtr req = message("SyncTest.Nobody", "ASK");
        return proxy.SyncProxyMessage(req);
    }

    /// A reply naming `token`, with "PieceNum" when `piece` is given.
    static Data::MessagePtr reply(const std::string& token, const int* piece = nullptr)
    {
        Data::MessagePtr r = message("SyncProxyService", "SYNC");
        MessageUtil::addSyncProxy(r, token);
        // Without the field the reply is a whole answer; with it, -1 marks the last piece and 0,
        // 1, 2 mark pieces with more to follow.
        if (piece) (*r)["SyncProxyService"]["PieceNum"] = *piece;
        return r;
    }

    /// Hands a reply to the proxy as the dispatcher would.
    void deliver(Data::MessagePtr r) { proxy.onMessage(Orvane::Dispatcher(), r); }

    static int pieceOf(const Data::MessagePtr& r)
    {
        return r->getVariantTable()["SyncProxyService"]["PieceNum"].getInt();
    }

    // Declared before the proxy, so it is built first and destroyed after it.
    Orvane::Test::ErrorLogFolder errorLogs;
    System::SyncProxyService proxy;
    bool started = true;
};

}  // namespace

TEST_F(SyncProxyTest, OneReplyWithoutPieceNumberCompletesTheRequest)
{
    Data::MessagePtr req = message("SyncTest.Nobody", "ASK");
    System::SyncProxyTokenPtr token = proxy.SyncProxyMessage(req);
    // The token is written into the caller's own message, which is why the request can be read
    // back after the call.
    EXPECT_EQ(token->uuid.toString(), MessageUtil::getSyncProxyToken(req));
    EXPECT_EQ(1u, proxy.pendingCount());

    // No dispatcher thread is involved, so the effects are visible on the next line without any
    // waiting.
    deliver(reply(token->uuid.toString()));
    EXPECT_EQ(1, token->queue.size());
    EXPECT_TRUE(token->complete);
    EXPECT_FALSE(token->cancelled);
    EXPECT_EQ(0u, proxy.pendingCount());
    EXPECT_EQ(1u, collectReplies(*token).size());
}

// Pieces 0, 1 and 2 are queued but leave the request pending; the piece numbered -1 is queued too
// and ends it.
TEST_F(SyncProxyTest, PiecesArriveInOrderAndOnlyTheLastCompletes)
{
    System::SyncProxyTokenPtr token = request();
    for (int piece : {0, 1, 2}) {
        deliver(reply(token->uuid.toString(), &piece));
        EXPECT_FALSE(token->complete);
        EXPECT_EQ(1u, proxy.pendingCount());
    }
    // A named variable because reply() takes a pointer, where null means that the field is left
    // out.
    const int last = -1;
    deliver(reply(token->uuid.toString(), &last));
    EXPECT_TRUE(token->complete);
    EXPECT_EQ(0u, proxy.pendingCount());

    std::vector<int> pieces;
    for (const Data::MessagePtr& r : collectReplies(*token)) pieces.push_back(pieceOf(r));
    // The closing piece is a reply like the others, so the caller gets four messages and not
    // three.
    EXPECT_EQ((std::vector<int>{0, 1, 2, -1}), pieces);
}

TEST_F(SyncProxyTest, RepliesAfterTheEndOrACancelAreDropped)
{
    LogTap log("SyncProxyService");
    System::SyncProxyTokenPtr finished = request();
    deliver(reply(finished->uuid.toString()));
    // The first reply ended the request and took its token off the pending list, so this one finds
    // nothing to join.
    deliver(reply(finished->uuid.toString()));

    System::SyncProxyTokenPtr cancelled = request();
    proxy.cancelSync(cancelled->uuid);
    deliver(reply(cancelled->uuid.toString()));

    // Still one: the second reply did not reach the queue of the finished request.
    EXPECT_EQ(1, finished->queue.size());
    EXPECT_EQ(0, cancelled->queue.size());
    EXPECT_TRUE(cancelled->cancelled);
    // A cancel sets only its own flag, which lets a caller tell an aborted request from an
    // answered one.
    EXPECT_FALSE(cancelled->complete);
    auto lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "Token not found in List: " + finished->uuid.toString()));
    EXPECT_TRUE(hasLine(lines, "Token not found in List: " + cancelled->uuid.toString()));

    // Cancelling an unknown token is harmless to the caller but leaves a log line of its own,
    // worded differently from the one for a late reply.
    proxy.cancelSync(cancelled->uuid);
    EXPECT_TRUE(hasLine(log.lines(),
                        "Token not found in List for cancel sync: " + cancelled->uuid.toString()));
}

TEST_F(SyncProxyTest, CancelWakesTheWaitingCaller)
{
    System::SyncProxyTokenPtr token = request();
    // The caller's own time-out is far beyond the test's wait: only the cancel can make it
    // return in time.
    const long callerTimeoutMs =
        3 *
        std::chrono::duration_cast<std::chrono::milliseconds>(Orvane::Test::SAFETY_WAIT).count();
    // The lambda holds its own token pointer, so the token lives as long as the waiting thread
    // needs it.
    auto waiter = std::async(std::launch::async, [token, callerTimeoutMs] {
        // The AutoPtr takes over the reference that the queue hands out. A null result means that
        // the wait ended without a reply.
        Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification(callerTimeoutMs));
        return n.isNull() && token->cancelled;
    });
    while (!token->queue.hasIdleThreads()) std::this_thread::yield();
    // The loop above has seen the waiter asleep in the queue, so this cancel has to wake a
    // sleeping thread and not merely be noticed by a wait that starts later.
    proxy.cancelSync(token->uuid);
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(Orvane::Test::SAFETY_WAIT));
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(0u, proxy.pendingCount());
}

TEST_F(SyncProxyTest, AWaitStartedAfterTheEndReturnsAtOnce)
{
    // The end came while the caller was not waiting: after it took the last reply, or
    // before it first waited on a cancelled request. A wait without time-out must not block.
    struct Case {
        const char* name;
        // Brings a fresh request to its end in one particular way, before anybody waits on it.
        std::function<void(System::SyncProxyService&, System::SyncProxyToken&)> end;
    };
    const Case cases[] =
        {
            {"final reply taken",
             [this](System::SyncProxyService&, System::SyncProxyToken& token) {
        // Delivering and then dequeuing leaves the token complete with an empty queue, the state
        // in which no further notification will come.
        deliver(reply(token.uuid.toString()));
        Poco::AutoPtr<Poco::Notification> last(token.queue.dequeueNotification());
        // A fatal assertion returns only from this lambda; the loop below goes on with the case.
        ASSERT_FALSE(last.isNull());
             }},
            {"cancelled", [](System::SyncProxyService& p,
                             System::SyncProxyToken& token) { p.cancelSync(token.uuid); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System::SyncProxyTokenPtr token = request();
        c.end(proxy, *token);
        // The wait runs on its own thread so that a wait that blocks can be detected instead of
        // hanging the test.
        auto waiter = std::async(std::launch::async, [token] {
            Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification());
            return n.isNull();
        });
        if (waiter.wait_for(Orvane::Test::SAFETY_WAIT) != std::future_status::ready) {
            // Frees the stuck thread; otherwise the get() below would block for good, since this
            // wait has no time-out.
            token->queue.wakeUpAll();
            ADD_FAILURE() << "the wait slept through the end of the request";
        }
        EXPECT_TRUE(waiter.get());
        // Either flag alone is not enough for a caller to stop: a complete request may still have
        // replies to take, while a cancelled one is over whatever its queue holds.
        EXPECT_TRUE(token->cancelled || (token->complete && token->queue.empty()));
    }
    EXPECT_EQ(0u, proxy.pendingCount());
}

TEST_F(SyncProxyTest, ReplyWithoutTokenIsKeptInAnErrorLogAndQueuedNowhere)
{
    LogTap log("SyncProxyService");
    // A pending request is kept alongside the orphan to show that a reply without a token is not
    // attributed to it.
    System::SyncProxyTokenPtr token = request();
    Data::MessagePtr orphan = reply("");
    deliver(orphan);
    EXPECT_EQ(0, token->queue.size());
    EXPECT_EQ(1u, proxy.pendingCount());

    std::vector<Util::ErrorLog> kept = errorLogs.logs();
    // Fatal, because the checks below index the first entry.
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ("SyncProxyService::ERROR_SYNCPROXY_NO_TOKEN", kept[0].getReason());
    EXPECT_EQ("Orvane::System::SyncProxyService::onMessage", kept[0].getDetails());
    ASSERT_EQ(1u, kept[0].getErrorRecordsVector().size());
    const Util::ErrorLog::ErrorRecord& record = *kept[0].getErrorRecordsVector()[0];
    EXPECT_EQ("SyncProxyService", record.getName());
    EXPECT_EQ(0xFF00FF02u, record.getCode());
    Data::RawDataPtr flat;
    // The stored record is compared byte for byte with the flattened reply, so the log must
    // preserve the whole message and not just a description of it.
    orphan->flatten(flat);
    ASSERT_TRUE(record.getData());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes()),
              std::string(reinterpret_cast<const char*>(record.getData()->getRawData()),
                          record.getData()->getTotalBytes()));
    std::ostringstream id;
    // The id is written in hex without padding, matching the log text: an id of 255 would read
    // 0xff.
    id << std::hex << kept[0].logId();
    EXPECT_TRUE(
        hasLine(log.lines(), "SyncProxy Service: Empty Token. Error Log Created: 0x" + id.str()));
}

TEST_F(SyncProxyTest, BadRepliesAreLoggedAndDroppedAndTheRequestStaysPending)
{
    LogTap log("SyncProxyService");
    System::SyncProxyTokenPtr token = request();

    // The text cannot be parsed as a UUID. The resulting exception is caught and logged inside
    // onMessage, so it does not reach the delivering thread.
    deliver(reply("not-a-uuid"));
    EXPECT_TRUE(
        hasLine(log.lines(), "Orvane::System::SyncProxyService::onMessageException caught : "));

    // The token is valid here and only the piece number is wrong: it is stored as a string, which
    // is not accepted as the number -1 and so does not end the request.
    Data::MessagePtr wrongType = reply(token->uuid.toString());
    (*wrongType)["SyncProxyService"]["PieceNum"] = std::string("-1");
    deliver(wrongType);
    EXPECT_EQ(0, token->queue.size());
    EXPECT_EQ(1u, proxy.pendingCount());
}

TEST_F(SyncProxyTest, ShutdownCancelsEveryPendingRequest)
{
    std::vector<System::SyncProxyTokenPtr> tokens{request(), request(), request()};
    // Called by the test itself, since the flags have to be checked after the shutdown and before
    // the fixture is gone.
    proxy.shutdown();
    // Tells the fixture's destructor that the shutdown has been done.
    started = false;
    for (const auto& token : tokens) EXPECT_TRUE(token->cancelled);
    EXPECT_EQ(0u, proxy.pendingCount());
}

TEST_F(SyncProxyTest, CancelAllWakesEveryWaitingCallerAndLaterRequestsAreTracked)
{
    std::vector<System::SyncProxyTokenPtr> tokens{request(), request()};
    // Waits without a time-out: only the cancel ends them.
    std::vector<std::future<bool>> waiters;
    for (const auto& token : tokens)
        waiters.push_back(std::async(std::launch::async, [token] {
            Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification());
            return n.isNull() && token->cancelled;
        }));
    // Both callers must be asleep before the cancel, or the test could pass without a single
    // wake-up.
    for (const auto& token : tokens)
        while (!token->queue.hasIdleThreads()) std::this_thread::yield();
    proxy.cancelAll();
    for (auto& waiter : waiters) {
        ASSERT_EQ(std::future_status::ready, waiter.wait_for(Orvane::Test::SAFETY_WAIT));
        EXPECT_TRUE(waiter.get());
    }
    EXPECT_EQ(0u, proxy.pendingCount());
    // Unlike a shutdown, cancelling everything leaves the proxy in service: a new request starts
    // uncancelled and is counted as pending.
    System::SyncProxyTokenPtr later = request();
    EXPECT_FALSE(later->cancelled);
    EXPECT_EQ(1u, proxy.pendingCount());
}

TEST_F(SyncProxyTest, TokensAreFreshRandomUuids)
{
    System::SyncProxyTokenPtr a = request(), b = request();
    EXPECT_NE(a->uuid, b->uuid);
    // The version is checked as well as the difference, because two time-based UUIDs would also
    // differ.
    EXPECT_EQ(Poco::UUID::UUID_RANDOM, a->uuid.version());
    EXPECT_EQ(Poco::UUID::UUID_RANDOM, b->uuid.version());
}

TEST_F(SyncProxyTest, NetworkRequestCarriesTheStampedInnerMessageInItsWrapper)
{
    RecordingService network("SyncTest.Network");
    network.startup(Orvane::Dispatcher());
    Data::MessagePtr inner = message("RemoteService", "ASK");
    Data::MessagePtr wrapper = message("SyncTest.Network", "SEND");
    // The token is stamped into the inner message, whose serialized form becomes the raw data of
    // the wrapper; the wrapper is what gets posted.
    System::SyncProxyTokenPtr token = proxy.SyncNetProxyMessage(inner, wrapper);
    EXPECT_EQ(Poco::UUID::UUID_RANDOM, token->uuid.version());
    // The wrapper arrives through the dispatcher on another thread, so the test has to wait before
    // it looks at what was received.
    ASSERT_TRUE(network.waitCount(1));

    Data::MessagePtr posted = network.received()[0].message;
    // Compares pointers: the caller's own wrapper is delivered, not a copy.
    EXPECT_EQ(wrapper.get(), posted.get());
    // Rebuilding a message from the raw bytes shows what a remote receiver would read, including
    // the token it has to send back.
    Data::Message carried(posted->getRawData(), posted->getRawDataLen());
    EXPECT_EQ("RemoteService", carried.getToService());
    EXPECT_EQ(token->uuid.toString(),
              carried.getVariantTable()["SyncProxyService"]["Token"].getString());
    network.shutdown();
}

TEST_F(SyncProxyTest, ConcurrentRoundTripsThroughTheDispatcher)
{
    // Answers every "ASK" with as many pieces as the request's "Pieces" field says.
    RecordingService answering("SyncTest.Echo", [](const System::Dispatcher*, Data::MessagePtr& m) {
        const int pieces = m->getVariantTable()["Test"]["Pieces"].getInt();
        for (int i = 0; i < pieces; ++i) {
            Data::MessagePtr r = message("SyncProxyService", "SYNC");
            // Copying the token from the request into each reply is what lets the proxy find the
            // right caller.
            MessageUtil::addSyncProxy(r, MessageUtil::getSyncProxyToken(m));
            // With three pieces the numbers are 0, 1 and -1; a single piece carries no number at
            // all.
            if (pieces > 1) (*r)["SyncProxyService"]["PieceNum"] = i + 1 == pieces ? -1 : i;
            (*r)["Test"]["Index"] = i;
            Orvane::Dispatcher()->postMessage(r);
        }
    });
    answering.startup(Orvane::Dispatcher());

    std::vector<std::future<bool>> callers;
    // Four callers with twenty requests each share one proxy, so replies to different tokens are
    // interleaved.
    for (int t = 0; t < 4; ++t)
        callers.push_back(std::async(std::launch::async, [this, t] {
            bool allGood = true;
            for (int n = 0; n < 20; ++n) {
                // Varies the reply count from 1 to 4 across threads and rounds: caller 2 in round
                // 5 asks for 1 + 7 % 4 = 4 pieces.
                const int pieces = 1 + (t + n) % 4;
                Data::MessagePtr req = message("SyncTest.Echo", "ASK");
                (*req)["Test"]["Pieces"] = pieces;
                System::SyncProxyTokenPtr token = proxy.SyncProxyMessage(req);
                std::vector<Data::MessagePtr> replies = collectReplies(*token);
                allGood = allGood && !token->cancelled &&
                          replies.size() == static_cast<std::size_t>(pieces);
                // The index must equal the position, which shows that pieces of one request keep
                // their posting order under load. Once allGood is false it stays false.
                for (std::size_t i = 0; allGood && i < replies.size(); ++i)
                    allGood = replies[i]->getVariantTable()["Test"]["Index"].getInt() ==
                              static_cast<int>(i);
            }
            return allGood;
        }));
    // Collecting the callers first matters: they still need the answering service, which is shut
    // down afterwards.
    for (auto& caller : callers) EXPECT_TRUE(caller.get());
    EXPECT_EQ(0u, proxy.pendingCount());
    answering.shutdown();
}

TEST_F(SyncProxyTest, NoCallerSleepsOutItsTimeOutWhenItsLastReplyRacesItsWait)
{
    // Every reply is queued with a yield right after it, so callers often take the last one
    // before the proxy has recorded the end of the request.
    struct Seam {
        // The hook widens the gap between queuing a reply and recording the end of the request,
        // which would otherwise be hit only rarely.
        Seam()
        {
            System::Testing::syncProxyReplyQueued = [] { std::this_thread::yield(); };
        }
        // Reset in a destructor so that the hook does not leak into later tests. The object is
        // declared before the service and the callers, so it is destroyed after them.
        ~Seam() { System::Testing::syncProxyReplyQueued = nullptr; }
    } seam;
    auto answer = [](const System::Dispatcher*, Data::MessagePtr& m) {
        const int pieces = m->getVariantTable()["Test"]["Pieces"].getInt();
        for (int i = 0; i < pieces; ++i) {
            Data::MessagePtr r = message("SyncProxyService", "SYNC");
            MessageUtil::addSyncProxy(r, MessageUtil::getSyncProxyToken(m));
            if (pieces > 1) (*r)["SyncProxyService"]["PieceNum"] = i + 1 == pieces ? -1 : i;
            Orvane::Dispatcher()->postMessage(r);
        }
    };
    RecordingService answering("SyncTest.Racer", answer);
    answering.startup(Orvane::Dispatcher());

    // Callers wait as a caller may: until cancelled, or complete with nothing left, taking
    // replies with a time-out, and yielding between that check and the next wait.
    const long timeoutMs = 2000;
    // A stall is a wait that used up its whole time-out; wrong counts requests that were cancelled
    // or got an unexpected number of replies.
    struct Outcome {
        int stalls = 0, wrong = 0;
    };
    std::vector<std::future<Outcome>> callers;
    for (int t = 0; t < 8; ++t)
        callers.push_back(std::async(std::launch::async, [this, t, timeoutMs] {
            Outcome outcome;
            // A caller gives up at its first stall, so a failing run costs each caller about one
            // time-out and not hundreds.
            for (int n = 0; n < 400 && outcome.stalls == 0; ++n) {
                const int pieces = 1 + (t + n) % 3;
                Data::MessagePtr req = message("SyncTest.Racer", "ASK");
                (*req)["Test"]["Pieces"] = pieces;
                System::SyncProxyTokenPtr token = proxy.SyncProxyMessage(req);
                int replies = 0;
                // Complete alone does not end the loop, since replies may still be queued; an
                // empty queue alone does not either, since more pieces may follow.
                while (!token->cancelled && !(token->complete && token->queue.empty())) {
                    std::this_thread::yield();
                    // The elapsed time separates the two meanings of a null result. A short wait
                    // means that the end of the request woke the caller, and the loop condition is
                    // simply checked again; a full wait is a stall.
                    const auto start = std::chrono::steady_clock::now();
                    Poco::AutoPtr<Poco::Notification> got(
                        token->queue.waitDequeueNotification(timeoutMs));
                    if (got) {
                        ++replies;
                    } else if (std::chrono::steady_clock::now() - start >=
                               std::chrono::milliseconds(timeoutMs)) {
                        ++outcome.stalls;
                        break;
                    }
                }
                // A stall after the last reply is not counted here, because by then the number of
                // replies is right.
                if (token->cancelled || replies != pieces) ++outcome.wrong;
            }
            return outcome;
        }));
    int stalls = 0, wrong = 0;
    for (auto& caller : callers) {
        Outcome outcome = caller.get();
        stalls += outcome.stalls;
        wrong += outcome.wrong;
    }
    EXPECT_EQ(0, stalls) << "callers slept out their time-out after their last reply";
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(0u, proxy.pendingCount());
    answering.shutdown();
}

TEST_F(SyncProxyTest, HandOverQueuesPendingRepliesOnTheCallersThreadInOrder)
{
    System::SyncProxyTokenPtr token = request();
    for (int piece : {0, 1, -1}) {
        Data::MessagePtr r = reply(token->uuid.toString(), &piece);
        // True means that the proxy held the token and has queued the reply.
        EXPECT_TRUE(proxy.handOver(r));
    }
    // Queued before handOver returned, with no dispatcher thread in between.
    EXPECT_TRUE(token->complete);
    EXPECT_EQ(0u, proxy.pendingCount());
    std::vector<int> pieces;
    for (const Data::MessagePtr& r : collectReplies(*token)) pieces.push_back(pieceOf(r));
    EXPECT_EQ((std::vector<int>{0, 1, -1}), pieces);

    // What the proxy does not hold is left to the sender, unqueued and unlogged.
    LogTap log("SyncProxyService");
    // A second, live request that must remain untouched by the four replies below.
    System::SyncProxyTokenPtr other = request();
    // Its token was genuine, but the piece numbered -1 above has already ended that request.
    Data::MessagePtr late = reply(token->uuid.toString());
    Data::MessagePtr unknown = reply(Util::secureRandomUUID().toString());
    Data::MessagePtr malformed = reply("not a uuid");
    // Carries no token at all. onMessage would keep an error log for such a message, while
    // handOver only returns false.
    Data::MessagePtr untokened = message("SyncProxyService", "SYNC");
    for (Data::MessagePtr* r : {&late, &unknown, &malformed, &untokened})
        EXPECT_FALSE(proxy.handOver(*r));
    EXPECT_EQ(0, other->queue.size());
    EXPECT_EQ(1u, proxy.pendingCount());
    EXPECT_TRUE(log.lines().empty());
}

namespace {

/// Takes straight posts and answers each request at once, on the posting thread, through the
/// proxy's hand-over.
class AnsweringService : public RecordingService {
public:
    AnsweringService(const std::string& name, System::SyncProxyService& proxy)
        : RecordingService(name), _proxy(proxy)
    {
    }
    bool takesStraightPosts() const override { return true; }
    bool takeStraight(Data::MessagePtr& request) override
    {
        Data::MessagePtr answer = message("SyncProxyService", "SYNC");
        MessageUtil::addSyncProxy(answer, MessageUtil::getSyncProxyToken(request));
        // The result is true only if the proxy still held the token, so it also tells whether the
        // request was really answered.
        return _proxy.handOver(answer);
    }

private:
    // Not owned; the proxy must outlive this service.
    System::SyncProxyService& _proxy;
};

}  // namespace

TEST_F(SyncProxyTest, AStraightRequestIsAnsweredBeforeItsCallReturnsOrGoesThroughTheDispatcher)
{
    AnsweringService answering("SyncTest.Answering", proxy);
    RecordingService plain("SyncTest.Plain");
    answering.startup(Orvane::Dispatcher());
    plain.startup(Orvane::Dispatcher());

    Data::MessagePtr first = message("SyncTest.Answering", "ASK");
    System::SyncProxyTokenPtr answered = proxy.SyncProxyStraight(first);
    // Checked without any wait: takeStraight ran inside the call and handed over its answer, which
    // has no piece number and therefore ends the request.
    EXPECT_TRUE(answered->complete);
    EXPECT_EQ(1u, collectReplies(*answered).size());

    // A service that does not take straight posts gets the request from the dispatcher, with
    // the token stamped as SyncProxyMessage stamps it.
    Data::MessagePtr second = message("SyncTest.Plain", "ASK");
    System::SyncProxyTokenPtr waiting = proxy.SyncProxyStraight(second);
    ASSERT_TRUE(plain.waitCount(1));
    EXPECT_EQ(waiting->uuid.toString(),
              MessageUtil::getSyncProxyToken(plain.received()[0].message));
    EXPECT_EQ(1u, proxy.pendingCount());
    // The straight request was not sent through the dispatcher as well, which would have answered
    // it twice.
    EXPECT_TRUE(answering.received().empty());
    // The plain service records requests but does not answer, so the request is ended by hand.
    proxy.cancelSync(waiting->uuid);
    answering.shutdown();
    plain.shutdown();
}

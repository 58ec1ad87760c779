// The service frame and the hardening of both sides against crafted peer messages: the
// dispatch table's refusals, the queue's order, "transferdata", disconnects and log-outs,
// destinations outside the user-data folder, forged answers and out-of-bounds requests.

#include "TransferTestSupport.h"

#include "orvane/util/PathUtil.h"
#include "support/CapturedLog.h"

#include <Poco/File.h>

#include <cstdlib>
#include <limits>

using namespace Orvane::Test;
using Orvane::Data::AuthKey;
using Orvane::Data::MessagePtr;

namespace {

// Feeds the file-transfer service messages shaped like those of peers, local services and events,
// and checks what it sends, reports, logs and writes to disk. A test posts to the dispatcher, then
// calls transferData() or elapse(), whose reply comes once the service has handled what was posted
// before, and then reads the recorders: wire() for peers, appMessages() for the requesting
// service, log.lines() for the log. The recorders keep growing through a test, so later counts
// include earlier steps. Looping stays off here, so a peer's answer exists only when the test
// builds it with answerTo().
const std::string kServiceCarol = "carol@example.org";

class TransferServiceTest : public TransferTest {
protected:
    /// "GET_CHUNK" from `peer` for `length` bytes at `offset` of `path` with its checksum.
    MessagePtr getChunkFrom(const std::string& peer, const std::string& path, long long offset,
                            long long length, const std::string& checksum = "FT_NONE")
    {
        // fromGroupPeer() supplies the group peer's key and the peer IDs; the row has to agree
        // with what allow() registers: same destination, group and token.
        MessagePtr request = fromGroupPeer("GET_CHUNK", peer);
        Orvane::Data::VariantRow& row = (*request)["FILE_TX_REQ"];
        row["FILESOURCEPATH"] = path;
        row["FILEDESTINATIONPATH"] = "/remote/in/copy.bin";
        // The piece stays 0 to 1000 whatever range is asked for, because allow() registers just
        // that. Tests ask far beyond it, for example 51,200 bytes at offset 153,600, and are still
        // served.
        row["FilePieceOffset"] = Orvane::Data::VariantField(0LL);
        row["FilePieceSize"] = Orvane::Data::VariantField(1000LL);
        row["FileReqOffset"] = Orvane::Data::VariantField(offset);
        row["FileReqSize"] = Orvane::Data::VariantField(length);
        row["FILE_GROUP_ID"] = kTransferGroup;
        row["FILE_SOURCE_PEER"] = peer;
        row["FILE_SOURCE_SVC"] = kTransferApp;
        row["FILE_FULL_SIZE"] = Orvane::Data::VariantField(1000LL);
        row["FILE_TOKEN"] = kTransferToken;
        // The default stands for a peer with nothing to compare, and the tests then expect bytes
        // in "CHUNK_DATA". A checksum that matches the file's own bytes draws "SKIP_CHUNK"
        // instead.
        row["FILE_FT_CHUNK_CHKSUM"] = checksum;
        return request;
    }
    /// A local request that lets `peer` pull `path`.
    void allow(const std::string& peer, const std::string& path)
    {
        // Only queues the request, so a chunk request posted after it finds the right in place.
        // Callers write the file first, since a local request for a missing file can end in an
        // exception.
        post(fileRequest(path, "/remote/in/copy.bin", 0, 1000, "1", peer));
    }
    MessagePtr event(const std::string& name, const std::string& peer = std::string())
    {
        // An empty peer leaves the "Network" row out of the event, which suits events that concern
        // no peer, such as a log-out.
        return eventFor(name, peer);
    }
    /// The peers the requesting service was told of with that operation, in order: the
    /// source peer of the receiver's events, the piece's path of the sender's ("send <path>").
    std::vector<std::string> told(const std::string& operation) const
    {
        std::vector<std::string> found;
        for (const MessagePtr& m : appMessages(operation)) {
            Orvane::Data::VariantRow& info = (*m)["FILE_INFO"];
            const std::string name = info["FILE_NAME"].getString();
            found.push_back(name.compare(0, userData.size(), userData) == 0
                                ? name + " from " + info["FILE_SOURCE_PEER"].getString()
                                : "send " + name);
        }
        return found;
    }
    // Built with the fixture, so it exists before SetUp() starts the service.
    CapturedLog log{"CoreFTS"};
};

// Posts one refused or failing message per case and then asks for "transferdata". The answer shows
// that the service thread outlived the message, whether it was turned away by its key, matched no
// operation or event, or threw while being handled.
TEST_F(TransferServiceTest, RefusedUnknownAndFailingMessagesAreLoggedAndTheNextIsServed)
{
    struct Case {
        const char* what;
        // A function, so that each message is built when its case runs and not while the table is
        // set up.
        std::function<MessagePtr()> make;
        std::string line;
        // Empty where the key is refused: that writes a log line but no error log. Otherwise the
        // reason that must be added.
        std::string errorLog;
    };
    // Never created. The last case fails on it, while the first is refused before the file
    // matters: it leaves no exception behind although it names the same path.
    const std::string missing = sources + "/missing.bin";
    const Case
        cases[] =
            {
                {"a local request from a peer",
                 [&] {
        MessagePtr m = fileRequest(missing, "/x", 0, 1);
        // A group peer's key opens "GET_CHUNK" but not "FILE_TX_REQ", which is for local services.
        m->setAuthKey(groupPeerKey());
        return m;
                 },
                 "CoreFTS : Failed Authentication for FILE_TX_REQ", ""},
                {"a chunk request from a guest",
                 [&] {
        MessagePtr m = getChunkFrom(kTransferBob, missing, 0, 1);
        // Source and location are the same as a real group peer's; role and context alone differ,
        // so the refusal must rest on them.
        m->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_NETWORK, AuthKey::AUTH_ROLE_GUEST,
                              AuthKey::AUTH_LOCATION_REMOTE, "guest"));
        return m;
                 },
                 "CoreFTS : Failed Authentication for GET_CHUNK", ""},
        {"an operation in another case",
         [&] {
        MessagePtr m = getChunkFrom(kTransferBob, missing, 0, 1);
        // Operation names are matched by exact case, so this one falls through to the
        // unknown-operation branch despite a valid key.
        m->setOperation("get_chunk");
        return m;
         },
         "Orvane::Core::CoreFileTransferSvc::run:Unknown Operation [get_chunk] received.Error 0x",
         "CoreFTS::BOOT_FILE_TRANSFER_UNKNOWN_OP"},
        {"an unknown event", [&] { return event("SOMETHING_ELSE"); },
         "Orvane::Core::CoreFileTransferSvc::handleEvent:CoreFTS:Unknown event [SOMETHING_ELSE] "
         "received.Error 0x",
         "CoreFTS::BOOT_FILE_TRANSFER_UNKNOWN_EVENT"},
        {"a chunk request without its fields",
         [&] { return fromGroupPeer("GET_CHUNK", kTransferBob); },
         "Orvane::Core::CoreFileTransferSvc::run - Caught unhandled Poco exception [",
         "CoreFTS::BOOT_FILE_TRANSFER_POCO_EXCEPTION"},
        {"a local request for a missing file", [&] { return fileRequest(missing, "/x", 0, 1); },
         "Orvane::Core::CoreFileTransferSvc::run - Caught unhandled Poco exception [" + missing,
         "CoreFTS::BOOT_FILE_TRANSFER_POCO_EXCEPTION"},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count ties a new reason to its own case. The last two cases share one reason, so
        // searching for the text alone would also succeed on the entry left by the case before.
        const std::size_t logsBefore = errorLogs.reasons().size();
        post(c.make());
        EXPECT_EQ("<transferdata></transferdata>", transferData());
        EXPECT_TRUE(hasLine(log.lines(), c.line));
        const std::vector<std::string> reasons = errorLogs.reasons();
        if (c.errorLog.empty()) {
            EXPECT_EQ(logsBefore, reasons.size());
        } else {
            EXPECT_EQ(logsBefore + 1, reasons.size());
            EXPECT_TRUE(std::find(reasons.begin(), reasons.end(), c.errorLog) != reasons.end());
        }
    }
    // Not even a cancel goes back to the peer for these messages.
    EXPECT_TRUE(wire().empty());
}

// A refused caller must still get a reply through the sync proxy, or it would wait until its own
// time limit. The table shows that the role and the profile decide: a remote owner is served,
// while a local guest and an owner without a profile are not.
TEST_F(TransferServiceTest, TransferDataAnswersAtOnceWhenRefused)
{
    struct Case {
        const char* what;
        bool loggedIn;
        AuthKey key;
        std::string body;
    };
    const std::string refused = "<type>AuthenticationFailed</type><result>0</result>"
                                "<message>Bad Role</message>";
    const Case cases[] = {
        {"the owner", true,
         AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_REMOTE,
                 ""),
         "<transferdata></transferdata>"},
        {"a guest", true,
         AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST, AuthKey::AUTH_LOCATION_LOCAL,
                 "guest"),
         refused},
        {"no one", true, AuthKey(), refused},
        {"the owner without a profile", false,
         AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_LOCAL,
                 ""),
         refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the question is posted, because the service thread reads the flag when it
        // takes the message up.
        environment->loggedIn = c.loggedIn;
        const MessagePtr reply = ask(c.key);
        // ask() gives null when no reply came within the waiting time, so this is the check that a
        // refusal is answered at all.
        ASSERT_TRUE(reply);
        const std::string body(reinterpret_cast<const char*>(reply->getRawData()),
                               reply->getRawDataLen());
        EXPECT_NE(std::string::npos, body.find(c.body)) << body;
        EXPECT_EQ("SYNC", reply->getOperation());
        EXPECT_EQ("CoreFTS", reply->getFromService());
        // A refusal carries status 200 as well; the caller learns of it from the body only.
        EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ("text/xml; charset=utf-8", (*reply)["HTTPResponse"]["Content-Type"].getString());
    }
}

// While no profile is logged in, a chunk request is dropped but an event still reaches its
// handler. The right given before stays in force, so after the profile is back the same request
// succeeds without another allow().
TEST_F(TransferServiceTest, WithoutAProfileOnlyEventsAreServed)
{
    const std::string a = sources + "/a.txt";
    writeFile(a, "alpha bytes");
    allow(kTransferBob, a);
    // Also makes sure that the local request was handled while the profile was still logged in.
    // Without this wait the flag below could change first and the right would never be registered.
    EXPECT_EQ("<transferdata></transferdata>", transferData());
    environment->loggedIn = false;
    post(getChunkFrom(kTransferBob, a, 0, 5));
    post(event("SOMETHING_ELSE"));
    // Serves only as a wait here; its body would be the refusal for a missing profile.
    transferData();
    EXPECT_TRUE(hasLine(log.lines(), "CoreFTS : No profile logged in. Ignoring requests"));
    EXPECT_TRUE(wire("CHUNK_DATA").empty());
    const std::vector<std::string> reasons = errorLogs.reasons();
    EXPECT_EQ(
        1, std::count(reasons.begin(), reasons.end(), "CoreFTS::BOOT_FILE_TRANSFER_UNKNOWN_EVENT"));
    // Back with a profile, the same request is served.
    environment->loggedIn = true;
    post(getChunkFrom(kTransferBob, a, 0, 5));
    transferData();
    ASSERT_EQ(1u, wire("CHUNK_DATA").size());
    EXPECT_EQ(5u, wire("CHUNK_DATA")[0].inner->getRawDataLen());
}

// Checks the listing's form and what a second start for a listed piece does: the same source
// changes nothing, another source is rejected and the running transfer stays as it was.
TEST_F(TransferServiceTest, TransferDataListsThePiecesInTransferEscaped)
{
    post(initFrom(kTransferBob, userData + "/a&b<c.bin", 0, 5000));
    post(initFrom(kServiceCarol, userData + "/z.bin", 100, 20));
    // The file name is the key destination#offset#size with XML characters escaped. The last
    // number is where the piece ends in the file, not its length: the piece of 20 bytes at 100
    // starts at 100 and shows 100 + 20 = 120.
    EXPECT_EQ("<transferdata>" +
                  item(userData + "/a&amp;b&lt;c.bin#0#5000", "bob~laptop@example.org", 0, 5000) +
                  item(userData + "/z.bin#100#20", kServiceCarol, 100, 120) + "</transferdata>",
              transferData());
    // A repeated start from the same peer changes nothing; another source is refused.
    post(initFrom(kTransferBob, userData + "/a&b<c.bin", 0, 5000));
    post(initFrom(kServiceCarol, userData + "/a&b<c.bin", 0, 5000));
    transferData();
    // One request for each of the two pieces; neither the repeated start nor the refused one asked
    // the peer again.
    EXPECT_EQ(2u, wire("GET_CHUNK").size());
    ASSERT_EQ(1u, appMessages("FILE_REJECTED").size());
    EXPECT_EQ(kServiceCarol,
              (*appMessages("FILE_REJECTED")[0])["FILE_INFO"]["FILE_SOURCE_PEER"].getString());
    EXPECT_TRUE(hasLine(log.lines(), "] is already coming from bob"));
}

// Stops the service thread with two messages waiting, a chunk request and behind it
// "ABANDON_TRANSFERS". Served in posting order, the request would still find its right and send
// bytes; the refusal in the log shows that the abandon ran first.
TEST_F(TransferServiceTest, AbandonOvertakesTheMessagesWaitingBeforeIt)
{
    const std::string a = sources + "/a.txt";
    writeFile(a, "alpha bytes");
    allow(kTransferBob, a);
    transferData();

    Gate gate;
    // From here the thread stops inside isProfileLoggedIn() at its next message. The message
    // "nothing" is there just to bring it to that point, and waitEntered() confirms it has
    // arrived, so whatever is posted next has to queue.
    environment->hold = &gate;
    post(Orvane::Util::MessageUtil::createNewMessage("CoreFTS", "nothing"));
    ASSERT_TRUE(gate.waitEntered());
    post(getChunkFrom(kTransferBob, a, 0, 5));
    MessagePtr abandon(new Orvane::Data::Message(kTransferApp, "CoreFTS", "ABANDON_TRANSFERS"));
    abandon->setAuthKey(Orvane::Util::MessageUtil::internalKey());
    post(abandon);
    // Both wait in the queue before the thread goes on: the dispatcher has handed them over
    // once a later message reached another service.
    post(Orvane::Util::MessageUtil::createNewMessage(kTransferApp, "MARK"));
    ASSERT_TRUE(waitApp("MARK"));
    // Cleared before the gate opens, so that the thread does not enter it again for the messages
    // still waiting.
    environment->hold = nullptr;
    gate.open();
    transferData();
    EXPECT_TRUE(wire("CHUNK_DATA").empty());
    EXPECT_TRUE(hasLine(log.lines(), "Peer bob is not authorized to access file using service "
                                     "TransferTestApp. Dropping request"));
    EXPECT_TRUE(hasLine(log.lines(), "CoreFTS: Dropping all transfer request for service: "
                                     "TransferTestApp"));
}

// Runs two pieces from bob, one from carol and one right for each of them, then ends bob's share
// by a disconnect and the rest by a log-out. Rights go together with transfers, so later chunk
// requests are refused in both cases.
TEST_F(TransferServiceTest, DisconnectDropsThePeersTransfersAndRightsAndLogOutDropsAll)
{
    const std::string a = sources + "/a.txt";
    writeFile(a, "alpha bytes");
    allow(kTransferBob, a);
    allow(kServiceCarol, a);
    post(initFrom(kTransferBob, userData + "/one.bin", 0, 10));
    post(initFrom(kTransferBob, userData + "/two.bin", 0, 10));
    post(initFrom(kServiceCarol, userData + "/three.bin", 0, 10));
    post(event("PEER_DISCONNECT", kTransferBob));
    EXPECT_EQ("<transferdata>" + item(userData + "/three.bin#0#10", kServiceCarol, 0, 10) +
                  "</transferdata>",
              transferData());
    // Each transfer with bob ended with its failure reported, both ways.
    EXPECT_EQ((std::vector<std::string>{userData + "/one.bin from " + kTransferBob,
                                        userData + "/two.bin from " + kTransferBob, "send " + a}),
              told("FILE_REJECTED"));
    // Bob's requests are refused now, with a cancel that ends what bob still holds.
    post(getChunkFrom(kTransferBob, a, 0, 5));
    post(getChunkFrom(kServiceCarol, a, 0, 5));
    transferData();
    // Carol's request for the same file is served, so the disconnect took away bob's right to the
    // path and not the path itself.
    ASSERT_EQ(1u, wire("CHUNK_DATA").size());
    EXPECT_EQ(kServiceCarol, wire("CHUNK_DATA")[0].inner->getToPeerID().toString());
    ASSERT_EQ(1u, wire("CANCEL_TRANSFER").size());
    const MessagePtr cancel = wire("CANCEL_TRANSFER")[0].inner;
    EXPECT_EQ(kTransferBob, cancel->getToPeerID().toString());
    EXPECT_EQ("/remote/in/copy.bin", (*cancel)["FILE_TX_REQ"]["FILEDESTINATIONPATH"].getString());
    EXPECT_EQ(kTransferGroup, (*cancel)["FILE_TX_REQ"]["FILE_GROUP_ID"].getString());

    post(event("BOOT_PROFILE_LOGOUT_EVENT"));
    EXPECT_EQ("<transferdata></transferdata>", transferData());
    // The list still holds the three entries from the disconnect. The log-out adds two: the second
    // "send" is carol's right to the same file, followed by the piece that was coming from her.
    EXPECT_EQ(
        (std::vector<std::string>{userData + "/one.bin from " + kTransferBob,
                                  userData + "/two.bin from " + kTransferBob, "send " + a,
                                  "send " + a, userData + "/three.bin from " + kServiceCarol}),
        told("FILE_REJECTED"));
    // The environment still reports a profile here, so this request is stopped by the lost right
    // and not by the check for a log-in.
    post(getChunkFrom(kServiceCarol, a, 0, 5));
    transferData();
    EXPECT_EQ(1u, wire("CHUNK_DATA").size());
    EXPECT_TRUE(appMessages("FILE_RECEIVED").empty());
    // The thread subscribed to both events and armed its silence timer when it started.
    std::vector<std::string> subscribed;
    for (const auto& r : events.received()) {
        if (r.message->getOperation() == "SUBSCRIBE")
            subscribed.push_back((*r.message)["EventNotifierService"]["EventName"].getString());
    }
    EXPECT_EQ((std::vector<std::string>{"PEER_DISCONNECT", "BOOT_PROFILE_LOGOUT_EVENT"}),
              subscribed);
    // The timer service is a recorder, and the driven clock moves only in elapse(), so the silence
    // limits in the tests below pass without real waiting.
    ASSERT_TRUE(timers.waitCount(1));
    const MessagePtr timer = timers.received()[0].message;
    EXPECT_EQ("START", timer->getOperation());
    EXPECT_EQ("CoreFTS", (*timer)["TimerService"]["Service"].getString());
    EXPECT_EQ("TRANSFER_SILENCE", (*timer)["TimerService"]["Tag"].getString());
    EXPECT_EQ(5000u, (*timer)["TimerService"]["Interval"].getUInt64());
    EXPECT_EQ(-1, (*timer)["TimerService"]["NumRepeats"].getInt());
}

// Two limits are in play: kPeerSilenceMs since the peer last answered anything, and the longer
// kTransferSilenceMs for a piece whose own answer stays out while the peer is otherwise active.
// The three parts take one piece, two pieces in turn, and one lost piece beside a live one.
TEST_F(TransferServiceTest, APeerAnsweringSlowlyOrSharedByPiecesIsKeptAndALostAnswerEndsItsPiece)
{
    using Orvane::Core::Transfer::kPeerSilenceMs;
    using Orvane::Core::Transfer::kTransferSilenceMs;
    environment->local = false;  // chunks of 51,200 bytes
    const Poco::Int64 chunk = 51200;
    // Answers the latest request of the piece at `destination`.
    auto answer = [&](const std::string& destination) {
        transferData();
        for (auto w = wire("GET_CHUNK"); !w.empty(); w.pop_back()) {
            const MessagePtr request = w.back().inner;
            if ((*request)["FILE_TX_REQ"]["FILEDESTINATIONPATH"].getString() != destination)
                continue;
            // The position in the list seeds the pattern, so chunks differ. A full 51,200 bytes
            // fits each request because the pieces are whole multiples of a chunk.
            post(answerTo(
                request, "CHUNK_DATA",
                patternBytes(static_cast<std::size_t>(chunk), static_cast<unsigned>(w.size()))));
            transferData();
            return;
        }
        ADD_FAILURE() << "no request for " << destination;
    };

    // One piece whose every answer comes just short of the peer's bound.
    const std::string slow = userData + "/slow.bin";
    post(initFrom(kTransferBob, slow, 0, 3 * chunk));
    transferData();
    for (int i = 0; i < 3; ++i) {
        // Each wait stays 1,000 ms under the limit, but the three together exceed it, so the piece
        // completes only if every answer starts the count again.
        elapse(kPeerSilenceMs - 1000);
        answer(slow);
    }
    EXPECT_EQ(1u, appEvents("FILE_RECEIVED", slow).size());

    // Two pieces the peer answers in turn: each waits twice the peer's bound.
    const std::string first = userData + "/first.bin";
    const std::string second = userData + "/second.bin";
    post(initFrom(kTransferBob, first, 0, 2 * chunk));
    post(initFrom(kTransferBob, second, 0, 10 * chunk));
    transferData();
    for (int i = 0; i < 2; ++i) {
        // The peer is heard from every kPeerSilenceMs - 10000 ms, while a piece waits twice that
        // between its own answers. Ending pieces by the peer's limit would drop both.
        elapse(kPeerSilenceMs - 10000);
        answer(first);
        elapse(kPeerSilenceMs - 10000);
        answer(second);
    }
    EXPECT_EQ(1u, appEvents("FILE_RECEIVED", first).size());

    // A piece whose request or answer was lost ends once it has waited its own bound,
    // while the peer goes on answering the other.
    const std::string lost = userData + "/lost.bin";
    post(initFrom(kTransferBob, lost, 0, chunk));
    transferData();
    Poco::UInt64 waited = 0;
    // Stops at the last whole step of 50,000 ms still below the limit, so the unanswered piece
    // must be alive after the loop. The answers for the other piece keep the peer from counting as
    // silent meanwhile.
    for (; waited + 50000 < kTransferSilenceMs; waited += 50000) {
        elapse(50000);
        answer(second);
    }
    EXPECT_TRUE(appMessages("FILE_REJECTED").empty());
    // Brings the lost piece's wait to exactly kTransferSilenceMs, which is enough to end it.
    elapse(kTransferSilenceMs - waited);
    ASSERT_EQ((std::vector<std::string>{lost + " from " + kTransferBob}), told("FILE_REJECTED"));
    // Seven chunks have arrived: two from the alternating rounds and five from the loop above.
    // Three of the ten remain, which the next loop answers. A changed kTransferSilenceMs can
    // change the number of steps and with it these figures.
    EXPECT_EQ(
        "<transferdata>" +
            item(second + "#0#" + std::to_string(10 * chunk), kTransferBob, 7 * chunk, 10 * chunk) +
            "</transferdata>",
        transferData());
    for (int i = 0; i < 3; ++i) answer(second);
    EXPECT_EQ(1u, appEvents("FILE_RECEIVED", second).size());
    EXPECT_EQ(1u, appMessages("FILE_REJECTED").size());
}

// The sending side has no request of its own to time, so the peer's chunk requests are what keep a
// transfer alive. Four requests, each 5,000 ms short of the limit, are served; then the limit is
// met to the millisecond.
TEST_F(TransferServiceTest, ASenderKeepsAPeerThatAsksSlowlyAndEndsOneFallenSilent)
{
    using Orvane::Core::Transfer::kPeerSilenceMs;
    const std::string a = sources + "/a.bin";
    writeFile(a, patternBytes(400000));
    allow(kTransferBob, a);
    transferData();
    for (long long i = 0; i < 4; ++i) {
        elapse(kPeerSilenceMs - 5000);
        post(getChunkFrom(kTransferBob, a, i * 51200, 51200));
    }
    // Has the fourth request handled before the clock moves. Otherwise it could be counted at the
    // later time and shift the limit checked next.
    transferData();
    EXPECT_EQ(4u, wire("CHUNK_DATA").size());
    elapse(kPeerSilenceMs - 1);
    EXPECT_TRUE(appMessages("FILE_REJECTED").empty());
    // The limit is inclusive: at kPeerSilenceMs - 1 the transfer lives, at kPeerSilenceMs it ends.
    elapse(1);
    EXPECT_EQ((std::vector<std::string>{"send " + a}), told("FILE_REJECTED"));
    Orvane::Data::VariantRow& info = (*appMessages("FILE_REJECTED")[0])["FILE_INFO"];
    EXPECT_EQ(kTransferSelf, info["FILE_SOURCE_PEER"].getString());
    // The piece size that allow() registered, not the 51,200 bytes per request; the full size
    // below is the real length of the file.
    EXPECT_EQ(1000, info["FILE_CHUNK_SIZE"].getInt64());
    EXPECT_EQ(400000, info["FILE_FULL_SIZE"].getInt64());
    EXPECT_EQ(kTransferToken, info["FILE_TOKEN"].getString());
    // A failure on the sending side is reported under the internal key, unlike the receiver's
    // reports, which carry the group peer's key.
    EXPECT_EQ(AuthKey::AUTH_SOURCE_INTERNAL,
              appMessages("FILE_REJECTED")[0]->getAuthKey().authSource());
    // Its next request is refused with a cancel.
    post(getChunkFrom(kTransferBob, a, 4 * 51200, 51200));
    transferData();
    EXPECT_EQ(4u, wire("CHUNK_DATA").size());
    EXPECT_EQ(1u, wire("CANCEL_TRANSFER").size());
    EXPECT_TRUE(appMessages("FILE_RECEIVED").empty());
}

// Each destination must be rejected before anything is requested, announced or written, and the
// requesting service must be told once per attempt.
TEST_F(TransferServiceTest, DestinationsOutsideTheUserDataFolderAreRejected)
{
    const std::string outside = root.path() + "/outside";
    Poco::File(outside).createDirectories();
    // The link lies inside the user-data folder but leads out of it, so comparing the path's text
    // with the folder's would accept "link/x".
    ASSERT_EQ(0, std::system(("ln -s '" + outside + "' '" + userData + "/link'").c_str()));
    // Covers a relative path, an absolute one, steps upward with either kind of slash, and the
    // link. "profile.db" and the folder itself do not lead outside and are refused all the same.
    const std::string destinations[] = {
        "../x",
        "/etc/x",
        userData + "/../x",
        userData + "/link/x",
        userData + "/profile.db",
        userData,
        userData + "\\..\\x",
    };
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        const std::size_t before = appMessages("FILE_REJECTED").size();
        post(initFrom(kTransferBob, destination, 0, 10));
        transferData();
        ASSERT_EQ(before + 1, appMessages("FILE_REJECTED").size());
        // The rejection names the path in native form, so the expected value goes through the same
        // conversion, which matters for the entry with backslashes.
        EXPECT_EQ(Orvane::Util::convertPathToNative(destination),
                  (*appMessages("FILE_REJECTED").back())["FILE_INFO"]["FILE_NAME"].getString());
    }
    EXPECT_TRUE(wire("GET_CHUNK").empty());
    EXPECT_TRUE(appMessages("FILE_RECV_STARTED").empty());
    EXPECT_EQ("", commandOutput("ls -A '" + outside + "'"));
    EXPECT_TRUE(hasLine(log.lines(), "is not a destination peers may write"));
}

// Leaves one request outstanding and sends answers that each differ from it in one respect:
// destination, peer, offset, size, or a skip from the wrong peer. None may move the piece, write a
// byte or lead to another request.
TEST_F(TransferServiceTest, OnlyTheAnswerToTheOutstandingRequestIsWritten)
{
    const std::string destination = userData + "/in/forged.bin";
    // The peer counts as local, so a chunk may be 1,024,000 bytes and a single request covers the
    // whole piece of 100,000.
    post(initFrom(kTransferBob, destination, 0, 100000));
    transferData();
    ASSERT_EQ(1u, wire("GET_CHUNK").size());
    const MessagePtr request = wire("GET_CHUNK")[0].inner;
    const std::string reference = root.path() + "/reference";
    // Written once the start has been handled, so its time marks the line after which nothing in
    // the user-data folder may change; find's -newer compares against it.
    writeFile(reference, "");

    struct Case {
        const char* what;
        std::function<MessagePtr()> make;
    };
    const std::string bytes = patternBytes(100000);
    const Case cases[] =
        {
            {"no entry",
             [&] {
        MessagePtr m = answerTo(request, "CHUNK_DATA", bytes);
        (*m)["FILE_TX_REQ"]["FILEDESTINATIONPATH"] = userData + "/other.bin";
        return m;
             }},
            {"another peer", [&] { return answerTo(request, "CHUNK_DATA", bytes, kServiceCarol); }},
            {"another offset",
             [&] {
        MessagePtr m = answerTo(request, "CHUNK_DATA", bytes);
        (*m)["FILE_TX_REQ"]["FileReqOffset"] = Orvane::Data::VariantField(5LL);
        return m;
             }},
               {"a size past the piece's end",
                [&] {
        // The body really holds the 200,000 bytes it claims, so the refusal must come from the
        // piece's end at 100,000 and not from a mismatch between size and body.
        MessagePtr m = answerTo(request, "CHUNK_DATA", patternBytes(200000));
        (*m)["FILE_TX_REQ"]["FileReqSize"] = Orvane::Data::VariantField(200000LL);
        return m;
                }},
        {"a skip from another peer",
         [&] { return answerTo(request, "SKIP_CHUNK", "", kServiceCarol); }},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        post(c.make());
        EXPECT_EQ("<transferdata>" + item(destination + "#0#100000", kTransferBob, 0, 100000) +
                      "</transferdata>",
                  transferData());
        EXPECT_FALSE(Poco::File(destination).exists());
        // Catches a file created under any other name too, which the check of the destination
        // alone would miss.
        EXPECT_EQ("", commandOutput("find '" + userData + "' -newer '" + reference + "'"));
    }
    EXPECT_EQ(1u, wire("GET_CHUNK").size());
    EXPECT_TRUE(
        hasLine(log.lines(), "handleChunkData : Empty Active List, not getting next chunk"));
    EXPECT_TRUE(
        hasLine(log.lines(), "handleSkipChunk : Empty Active List, not getting next chunk"));

    // The real answer is written and completes the piece.
    post(answerTo(request, "CHUNK_DATA", bytes));
    ASSERT_TRUE(waitApp("FILE_RECEIVED"));
    EXPECT_EQ(bytes, readFile(destination));
    // When the piece is complete, the receiver tells the source peer to drop the right, naming the
    // path on that peer's side.
    ASSERT_EQ(1u, wire("REMOVE_FT_AUTH").size());
    EXPECT_EQ(kTransferBob, wire("REMOVE_FT_AUTH")[0].inner->getToPeerID().toString());
    EXPECT_EQ("/remote/src.bin",
              (*wire("REMOVE_FT_AUTH")[0].inner)["FILE_TX_REQ"]["FILESOURCEPATH"].getString());
}

TEST_F(TransferServiceTest, ASkipIsOnlyAnsweredForAPathThePeerMayRead)
{
    const std::string a = sources + "/a.txt";
    const std::string b = sources + "/b.txt";
    writeFile(a, "alpha bytes");
    writeFile(b, "secret bytes");
    allow(kTransferBob, a);
    // The checksum is the correct one for the byte. A skip would confirm that to the peer, so the
    // right to the path has to be checked before the checksum is compared.
    post(getChunkFrom(kTransferBob, b, 0, 1, zlibCrc(b, 0, 1)));
    transferData();
    EXPECT_TRUE(wire("SKIP_CHUNK").empty());
    EXPECT_TRUE(wire("CHUNK_DATA").empty());
    EXPECT_TRUE(hasLine(log.lines(),
                        "Peer bob is not authorized to access file " + b + " Dropping request"));
    const std::vector<std::string> reasons = errorLogs.reasons();
    EXPECT_TRUE(std::find(reasons.begin(), reasons.end(),
                          "CoreFTS:bob::User not allowed to access file " + b) != reasons.end());

    // The allowed path is answered with a skip, without progress.
    post(getChunkFrom(kTransferBob, a, 0, 1, zlibCrc(a, 0, 1)));
    transferData();
    EXPECT_EQ(1u, wire("SKIP_CHUNK").size());
    EXPECT_TRUE(appMessages("FILE_PROGRESS_INFO").empty());
}

// A request's size and offset come from the peer and are checked before memory is set aside for
// them. Refused requests must leave the count of answers as it was.
TEST_F(TransferServiceTest, RequestsOutsideTheServedBoundsAreRefusedBeforeAnyBuffer)
{
    const std::string a = sources + "/a.txt";
    writeFile(a, patternBytes(2000000));
    allow(kTransferBob, a);
    struct Case {
        long long offset;
        long long size;
        bool served;
    };
    // The limit lies at 1,048,576 bytes, above the chunk setting of 1,024,000: exactly that much
    // is served, one byte more is not. The last case is within the limit but runs past the end of
    // the file of 2,000,000 bytes.
    const Case cases[] = {{0, 1LL << 40, false}, {0, -1, false},     {-1, 10, false},
                          {0, 1048577, false},   {0, 1048576, true}, {1999990, 1000, true}};
    std::size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.size));
        post(getChunkFrom(kTransferBob, a, c.offset, c.size));
        transferData();
        if (c.served) ++served;
        ASSERT_EQ(served, wire("CHUNK_DATA").size());
    }
    EXPECT_TRUE(hasLine(log.lines(), "] out of bounds. Dropping request"));
    // The answer carries only the bytes the file holds.
    EXPECT_EQ(1048576u, wire("CHUNK_DATA")[0].inner->getRawDataLen());
    // From offset 1,999,990 the file holds 10 more bytes. The answer still repeats the requested
    // size of 1,000, so its body length is what tells the true amount.
    EXPECT_EQ(10u, wire("CHUNK_DATA")[1].inner->getRawDataLen());
    EXPECT_EQ(1000, requestNumber(wire("CHUNK_DATA")[1].inner, "FileReqSize"));
    // A larger chunk setting raises the bound with it.
    environment->lan = 4000000;
    post(getChunkFrom(kTransferBob, a, 0, 1500000));
    transferData();
    ASSERT_EQ(3u, wire("CHUNK_DATA").size());
    EXPECT_EQ(1500000u, wire("CHUNK_DATA")[2].inner->getRawDataLen());
}

// Starts whose offset, size and full size do not fit together, or exceed what may be received, are
// rejected before a list entry, a request or a file exists.
TEST_F(TransferServiceTest, PiecesOutsideTheirFileOrTheSizeAllowedAreRefusedLeavingNothing)
{
    // For the second case: (max - 8) + 16 does not fit in 64 bits, so a check that simply adds
    // offset and size would overflow.
    const long long max = std::numeric_limits<long long>::max();
    const struct {
        const char* what;
        long long offset;
        long long size;
        long long fullSize;
    } cases[] = {
        {"a tebibyte out", 1LL << 40, 16, (1LL << 40) + 16},
        {"an end past the largest number", max - 8, 16, max},
        {"an offset past the end", 100, 16, 50},
        {"a size past the end", 0, 101, 100},
        {"a negative size of the file", 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = appMessages("FILE_REJECTED").size();
        // Passes the full size explicitly, because the shorter overload computes offset + size
        // itself, which would overflow here and could not express a file smaller than its piece.
        post(initFrom(kTransferBob, userData + "/big.bin", c.offset, c.size, "1", c.fullSize));
        EXPECT_EQ("<transferdata></transferdata>", transferData());
        ASSERT_EQ(before + 1, appMessages("FILE_REJECTED").size());
    }
    EXPECT_TRUE(wire("GET_CHUNK").empty());
    EXPECT_TRUE(appMessages("FILE_RECV_STARTED").empty());
    // No empty or partly sized file and no folder stays behind.
    EXPECT_EQ("", commandOutput("ls -A '" + userData + "'"));
    EXPECT_TRUE(hasLine(log.lines(), "bytes that may be received. Rejecting file transfer"));

    // A larger allowance takes the piece at a tebibyte.
    environment->largestFile = max;
    post(initFrom(kTransferBob, userData + "/far.bin", 1LL << 40, 16, "1", (1LL << 40) + 16));
    transferData();
    ASSERT_EQ(1u, wire("GET_CHUNK").size());
    EXPECT_EQ(1LL << 40, requestNumber(wire("GET_CHUNK")[0].inner, "FileReqOffset"));
    EXPECT_EQ(5u, appMessages("FILE_REJECTED").size());
}

// Two audiences hear of the same event under different keys: the service named in the start gets
// the group peer's key, while event subscribers get the internal one. One completed and one
// refused piece produce the three events checked.
TEST_F(TransferServiceTest, TheNamedServiceIsToldUnderThePeersKeyAndSubscribersUnderTheOwners)
{
    const std::string destination = userData + "/told.bin";
    post(initFrom(kTransferBob, destination, 0, 10));
    transferData();
    ASSERT_EQ(1u, wire("GET_CHUNK").size());
    post(answerTo(wire("GET_CHUNK")[0].inner, "CHUNK_DATA", patternBytes(10)));
    ASSERT_TRUE(waitApp("FILE_RECEIVED"));
    // Ten bytes in a file said to have five: rejected at the start, which gives the third event
    // without a transfer.
    post(initFrom(kTransferBob, userData + "/refused.bin", 0, 10, "1", 5));
    transferData();
    for (const char* event : {"FILE_RECV_STARTED", "FILE_RECEIVED", "FILE_REJECTED"}) {
        SCOPED_TRACE(event);
        ASSERT_EQ(1u, appMessages(event).size());
        const AuthKey& key = appMessages(event)[0]->getAuthKey();
        EXPECT_EQ(AuthKey::AUTH_SOURCE_NETWORK, key.authSource());
        EXPECT_EQ(AuthKey::AUTH_ROLE_GROUP, key.authRole());
        EXPECT_EQ(AuthKey::AUTH_LOCATION_REMOTE, key.authLocation());
        EXPECT_EQ(kTransferGroup, key.authContext());
    }
    std::size_t signalled = 0;
    for (const auto& r : events.received()) {
        // The recorder also holds the subscriptions the service made when it started.
        if (r.message->getOperation() != "SIGNALEVENT") continue;
        ++signalled;
        EXPECT_EQ(AuthKey::AUTH_SOURCE_INTERNAL, r.message->getAuthKey().authSource());
    }
    EXPECT_EQ(3u, signalled);
}

TEST_F(TransferServiceTest, APiecesServiceIsToldWhatItsStartSaidWhateverTheSendersAnswerNames)
{
    // A sender's answer echoes the request's fields; one that names another service, size,
    // token or group neither tells that service nor changes what the piece's service hears.
    for (const char* operation : {"CHUNK_DATA", "SKIP_CHUNK"}) {
        SCOPED_TRACE(operation);
        // One destination per operation, so that the second round does not find the first round's
        // event.
        const std::string destination = userData + "/echoed-" + operation + ".bin";
        // The piece has 10 bytes and the file 40, so the full size reported later cannot be
        // mistaken for the piece's size.
        post(initFrom(kTransferBob, destination, 0, 10, "1", 40));
        transferData();
        const auto asked = wire("GET_CHUNK");
        ASSERT_FALSE(asked.empty());
        // The newest request, as the one from the first round is still recorded. For a skip,
        // answerTo() ignores the bytes.
        MessagePtr answer = answerTo(asked.back().inner, operation, patternBytes(10));
        Orvane::Data::VariantRow& row = (*answer)["FILE_TX_REQ"];
        row["FILE_SOURCE_SVC"] = "AnotherService";
        row["FILE_FULL_SIZE"] = Orvane::Data::VariantField(static_cast<long long>(1) << 40);
        row["FILE_TOKEN"] = "forged-token";
        row["FILE_GROUP_ID"] = "another-group";
        post(answer);
        // appEvents() reads only what kTransferApp received, so the wait itself shows that the
        // event went to the service of the start and not solely to the one named in the answer.
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", destination));
        Orvane::Data::VariantRow& heard =
            (*appEvents("FILE_RECEIVED", destination)[0])["FILE_INFO"];
        EXPECT_EQ(kTransferApp, heard["FILE_SOURCE_SVC"].getString());
        EXPECT_EQ(40, heard["FILE_FULL_SIZE"].getInt64());
        EXPECT_EQ(kTransferToken, heard["FILE_TOKEN"].getString());
        EXPECT_EQ(kTransferGroup, heard["FILE_GROUP_ID"].getString());
    }
}

}  // namespace

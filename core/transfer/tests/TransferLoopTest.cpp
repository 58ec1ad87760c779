// Transfers to this computer's own peer id: the fake network delivers every "SEND" back, so
// the one service is the sender and the receiver. Files are compared with cmp, checksums with
// Python's zlib.

#include "TransferTestSupport.h"

#include <Poco/File.h>

#include <cstdlib>

using namespace Orvane::Test;
using Orvane::Data::MessagePtr;

namespace {

class TransferLoopTest : public TransferTest {
protected:
    explicit TransferLoopTest(bool realNotifier = false) : TransferTest(realNotifier) {}

    void SetUp() override
    {
        TransferTest::SetUp();
        looping = true;
    }

    /// A source file of `size` pattern bytes.
    std::string makeSource(std::size_t size, const std::string& name = "src.bin")
    {
        const std::string path = sources + "/" + name;
        writeFile(path, patternBytes(size));
        return path;
    }

    /// The "FileReqSize" of every chunk request so far, in order.
    std::vector<Poco::Int64> requestSizes() const
    {
        std::vector<Poco::Int64> sizes;
        for (const TransferWire& w : wire("GET_CHUNK"))
            sizes.push_back(requestNumber(w.inner, "FileReqSize"));
        return sizes;
    }

    static bool sameFiles(const std::string& a, const std::string& b)
    {
        return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
    }
};

/// The loop with the event notifier delivering the network's events to their subscribers.
class TransferNotifiedLoopTest : public TransferLoopTest {
protected:
    TransferNotifiedLoopTest() : TransferLoopTest(true) {}
};

TEST_F(TransferLoopTest, AWholeFileArrivesInChunksOfTheLanOrWanSize)
{
    struct Case {
        const char* what;
        bool local;
        Poco::Int64 chunk;
    };
    const Case cases[] = {{"lan", true, 1024000}, {"wan", false, 51200}};
    const Poco::Int64 size = 5000000;
    const std::string source = makeSource(size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        environment->local = c.local;
        const std::size_t requestsBefore = wire("GET_CHUNK").size();
        const std::string destination = userData + "/in/" + c.what + "/copy.bin";
        const std::size_t sentBefore = appEvents("FILE_RECEIVED", source).size();
        post(fileRequest(source, destination, 0, size, "1"));
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", destination));
        // The sender's service hears of it once the receiver's removal has come.
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", source, sentBefore + 1));
        EXPECT_TRUE(sameFiles(source, destination));
        EXPECT_FALSE(Poco::File(destination + ".part").exists());

        const auto requests = wire("GET_CHUNK");
        const Poco::Int64 chunks = (size + c.chunk - 1) / c.chunk;
        ASSERT_EQ(static_cast<std::size_t>(chunks), requests.size() - requestsBefore);
        for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
            const Poco::Int64 offset = static_cast<Poco::Int64>(i - requestsBefore) * c.chunk;
            EXPECT_EQ(offset, requestNumber(requests[i].inner, "FileReqOffset"));
            EXPECT_EQ(std::min(c.chunk, size - offset),
                      requestNumber(requests[i].inner, "FileReqSize"));
            // Nothing to compare at first; then the range lies past the destination's end.
            EXPECT_EQ(i == requestsBefore ? "FT_NONE" : "0",
                      (*requests[i].inner)["FILE_TX_REQ"]["FILE_FT_CHUNK_CHKSUM"].getString());
        }
    }
    // Requests, the start and the removal go on channel 0, answers on channel 1, each wrapped
    // for the group role with the transfer's group.
    for (const TransferWire& w : wire()) {
        SCOPED_TRACE(w.operation);
        const bool answer = w.operation == "CHUNK_DATA" || w.operation == "SKIP_CHUNK" ||
                            w.operation == "CANCEL_TRANSFER";
        EXPECT_EQ(answer ? 1 : 0, w.channel);
        EXPECT_EQ("AUTH_ROLE_GROUP", w.role);
        EXPECT_EQ(kTransferGroup, w.context);
        EXPECT_EQ(kTransferSelf, w.inner->getFromPeerID().toString());
    }
    EXPECT_EQ(2u, wire("REMOVE_FT_AUTH").size());

    // The events: started, then received with the piece, complete 1 and full checksum "none",
    // at the receiver (the destination) and then at the sender (the source path); the same
    // rows went to the event notifier.
    const MessagePtr started = appMessages("FILE_RECV_STARTED").front();
    EXPECT_EQ("1", (*started)["FILE_INFO"]["FilePieceChksum"].getString());
    for (const std::string& name : {userData + "/in/lan/copy.bin", source}) {
        SCOPED_TRACE(name);
        const MessagePtr received = appEvents("FILE_RECEIVED", name).front();
        Orvane::Data::VariantRow& info = (*received)["FILE_INFO"];
        EXPECT_EQ(0, info["FileReqOffset"].getInt64());
        EXPECT_EQ(size, info["FILE_CHUNK_SIZE"].getInt64());
        EXPECT_EQ(1u, info["FILE_COMPLETE"].getUInt32());
        EXPECT_EQ("none", info["FileFullChksum"].getString());
        EXPECT_EQ(size, info["FILE_FULL_SIZE"].getInt64());
        EXPECT_EQ(kTransferToken, info["FILE_TOKEN"].getString());
        EXPECT_EQ(kTransferSelf, info["FILE_SOURCE_PEER"].getString());
        EXPECT_EQ(kTransferApp, info["FILE_SOURCE_SVC"].getString());
    }
    std::vector<std::string> signalled;
    for (const auto& r : events.received()) {
        if (r.message->getOperation() == "SIGNALEVENT")
            signalled.push_back((*r.message)["EventNotifierService"]["EventName"].getString());
    }
    EXPECT_EQ((std::vector<std::string>{"FILE_RECV_STARTED", "FILE_RECEIVED", "FILE_RECEIVED",
                                        "FILE_RECV_STARTED", "FILE_RECEIVED", "FILE_RECEIVED"}),
              signalled);
    EXPECT_TRUE(appMessages("FILE_REJECTED").empty());
    // One progress message per chunk answered with data.
    EXPECT_EQ(wire("CHUNK_DATA").size(), appMessages("FILE_PROGRESS_INFO").size());
    EXPECT_EQ("<transferdata></transferdata>", transferData());
}

TEST_F(TransferLoopTest, ChunksAskedAheadArriveWholeAndInTheirPlaces)
{
    const Poco::Int64 size = 5000000;
    const Poco::Int64 chunk = 1024000;
    const std::string source = makeSource(size);
    const int inFlights[] = {Orvane::Core::Transfer::kChunksInFlight, 3};
    for (int inFlight : inFlights) {
        SCOPED_TRACE(inFlight);
        environment->inFlight = inFlight;
        const std::string destination = userData + "/ahead-" + std::to_string(inFlight) + ".bin";
        const std::size_t wireBefore = wire().size();
        post(fileRequest(source, destination, 0, size, "1"));
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", destination));
        EXPECT_TRUE(sameFiles(source, destination));
        EXPECT_FALSE(Poco::File(destination + ".part").exists());
        // Each chunk asked once, in order, the first `inFlight` before any answer.
        std::vector<TransferWire> sent = wire();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(wireBefore));
        std::vector<Poco::Int64> offsets;
        std::size_t askedBeforeAnswer = 0;
        bool answered = false;
        for (const TransferWire& w : sent) {
            if (w.operation == "CHUNK_DATA") answered = true;
            if (w.operation != "GET_CHUNK") continue;
            offsets.push_back(requestNumber(w.inner, "FileReqOffset"));
            EXPECT_EQ(std::min(chunk, size - offsets.back()),
                      requestNumber(w.inner, "FileReqSize"));
            if (!answered) ++askedBeforeAnswer;
        }
        EXPECT_EQ((std::vector<Poco::Int64>{0, chunk, 2 * chunk, 3 * chunk, 4 * chunk}), offsets);
        EXPECT_EQ(static_cast<std::size_t>(inFlight), askedBeforeAnswer);
    }
}

TEST_F(TransferLoopTest, AnAnswerAheadOfAnEarlierOneIsWrittenAndCountedWhenTheEarlierComes)
{
    const Poco::Int64 size = 5000000;
    const Poco::Int64 chunk = 1024000;
    const std::string source = makeSource(size);
    const std::string destination = userData + "/crossed.bin";
    environment->inFlight = 3;
    std::mutex heldMutex;
    MessagePtr held;
    intercept([&](MessagePtr& m) {
        if (m->getOperation() == "CHUNK_DATA" && requestNumber(m, "FileReqOffset") == chunk) {
            std::lock_guard<std::mutex> lock(heldMutex);
            held = m;
            return false;
        }
        return true;
    });
    post(fileRequest(source, destination, 0, size, "1"));
    // The answers after the held one are written where they belong; three requests stay
    // outstanding, so nothing more is asked, and the piece counts only its first chunk.
    ASSERT_TRUE(waitUntil([&] {
        return Poco::File(destination).exists() &&
               static_cast<Poco::Int64>(Poco::File(destination).getSize()) == 4 * chunk;
    }));
    EXPECT_EQ("<transferdata>" +
                  item(destination + "#0#" + std::to_string(size), kTransferSelf, chunk, size) +
                  "</transferdata>",
              transferData());
    EXPECT_EQ(4u, wire("GET_CHUNK").size());
    EXPECT_EQ("", commandOutput("cmp -i 2048000:2048000 -n 2048000 '" + source + "' '" +
                                destination + "'"));
    // A second copy of an answer already written counts for nothing.
    const MessagePtr again = wire("CHUNK_DATA").back().inner;
    again->setAuthKey(groupPeerKey());
    post(again);
    EXPECT_EQ(4u, wire("GET_CHUNK").size());
    EXPECT_TRUE(appMessages("FILE_RECEIVED").empty());

    intercept(nullptr);
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        ASSERT_TRUE(held != nullptr);
        held->setAuthKey(groupPeerKey());
        post(held);
    }
    ASSERT_TRUE(waitApp("FILE_RECEIVED"));
    EXPECT_TRUE(sameFiles(source, destination));
    EXPECT_EQ(5u, wire("GET_CHUNK").size());
    EXPECT_EQ(1u, wire("REMOVE_FT_AUTH").size());
    EXPECT_EQ("<transferdata></transferdata>", transferData());
}

TEST_F(TransferLoopTest, APieceLandsAtItsOffsetAndAnEmptyPieceCompletesAtOnce)
{
    const std::string source = makeSource(5000000);
    const std::string destination = userData + "/piece.bin";
    post(fileRequest(source, destination, 1000003, 2000000));
    ASSERT_TRUE(waitApp("FILE_RECEIVED"));
    EXPECT_EQ(3000003u, Poco::File(destination).getSize());
    EXPECT_EQ("", commandOutput("cmp -i 1000003:1000003 -n 2000000 '" + source + "' '" +
                                destination + "'"));

    const std::string empty = userData + "/new/empty.bin";
    post(fileRequest(source, empty, 0, 0));
    ASSERT_TRUE(waitEvents("FILE_RECEIVED", empty));
    EXPECT_EQ(0, requestNumber(wire("GET_CHUNK").back().inner, "FileReqSize"));
    EXPECT_TRUE(Poco::File(empty).exists());
    EXPECT_EQ(0u, Poco::File(empty).getSize());
    EXPECT_FALSE(Poco::File(empty + ".part").exists());
}

TEST_F(TransferLoopTest, HalfThePresentDestinationIsSkippedInChunksOfOneMebibyte)
{
    const Poco::Int64 size = 5000000;
    const std::string source = makeSource(size);
    const std::string destination = userData + "/half.bin";
    writeFile(destination, readFile(source).substr(0, 2500000));

    post(fileRequest(source, destination, 0, size));
    ASSERT_TRUE(waitApp("FILE_RECEIVED"));
    EXPECT_TRUE(sameFiles(source, destination));
    // A destination that existed gets no marker; the present half goes as two skips.
    EXPECT_FALSE(Poco::File(destination + ".part").exists());
    EXPECT_EQ(2u, wire("SKIP_CHUNK").size());
    const std::vector<Poco::Int64> sizes = requestSizes();
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(1024000, sizes[0]);
    EXPECT_EQ(1048576, sizes[1]);
    EXPECT_EQ(1048576, sizes[2]);
    EXPECT_EQ(1024000, sizes[3]);
    // Each request carries the CRC-32 of what the destination held in its range, as zlib
    // computes it; a range that runs past the end counts as no bytes.
    const auto requests = wire("GET_CHUNK");
    const std::string copyBefore = sources + "/half-before.bin";
    writeFile(copyBefore, readFile(source).substr(0, 2500000));
    EXPECT_EQ(zlibCrc(copyBefore, 0, 1024000),
              (*requests[0].inner)["FILE_TX_REQ"]["FILE_FT_CHUNK_CHKSUM"].getString());
    EXPECT_EQ(zlibCrc(copyBefore, 1024000, 1048576),
              (*requests[1].inner)["FILE_TX_REQ"]["FILE_FT_CHUNK_CHKSUM"].getString());
    EXPECT_EQ("0", (*requests[2].inner)["FILE_TX_REQ"]["FILE_FT_CHUNK_CHKSUM"].getString());
    // Skipped chunks report no progress.
    EXPECT_EQ(wire("CHUNK_DATA").size(), appMessages("FILE_PROGRESS_INFO").size());
}

TEST_F(TransferLoopTest, APiecePresentWithItsChecksumIsReceivedWithoutARequest)
{
    const std::string source = makeSource(300000);
    const std::string destination = userData + "/present.bin";
    writeFile(destination, readFile(source));

    struct Case {
        Poco::Int64 offset;
        Poco::Int64 size;
        unsigned complete;
    };
    const Case cases[] = {{0, 300000, 1}, {1000, 5000, 0}, {299000, 1000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::size_t before = appEvents("FILE_RECEIVED", destination).size();
        const std::size_t sentBefore = appEvents("FILE_RECEIVED", source).size();
        post(fileRequest(source, destination, c.offset, c.size, zlibCrc(source, c.offset, c.size)));
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", destination, before + 1));
        Orvane::Data::VariantRow& info =
            (*appEvents("FILE_RECEIVED", destination).back())["FILE_INFO"];
        EXPECT_EQ(c.complete, info["FILE_COMPLETE"].getUInt32());
        EXPECT_EQ("full-crc", info["FileFullChksum"].getString());
        // The sender is told that its piece is there.
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", source, sentBefore + 1));
        EXPECT_EQ(
            c.offset,
            (*appEvents("FILE_RECEIVED", source).back())["FILE_INFO"]["FileReqOffset"].getInt64());
    }
    EXPECT_TRUE(wire("GET_CHUNK").empty());
    EXPECT_EQ(3u, wire("REMOVE_FT_AUTH").size());
    EXPECT_TRUE(appMessages("FILE_RECV_STARTED").empty());
    EXPECT_TRUE(appMessages("FILE_REJECTED").empty());
}

TEST_F(TransferLoopTest, ASourceDeletedMidwayCancelsTheTransferAndStillReportsProgress)
{
    const std::string source = makeSource(3000000);
    const std::string destination = userData + "/gone.bin";
    std::atomic<bool> cancelled{false};
    intercept([&](MessagePtr& m) {
        if (m->getOperation() == "GET_CHUNK" && requestNumber(m, "FileReqOffset") == 1024000)
            Poco::File(source).remove();
        if (m->getOperation() == "CANCEL_TRANSFER") {
            m->setAuthKey(groupPeerKey());
            Orvane::Dispatcher()->postMessage(m);
            cancelled = true;
            return false;
        }
        return true;
    });
    post(fileRequest(source, destination, 0, 3000000));
    ASSERT_TRUE(waitUntil([&] { return cancelled.load(); }));
    EXPECT_EQ("<transferdata></transferdata>", transferData());
    EXPECT_EQ(2u, appMessages("FILE_PROGRESS_INFO").size());
    EXPECT_TRUE(appMessages("FILE_RECEIVED").empty());
    // Both sides tell their service that it failed.
    EXPECT_EQ(1u, appEvents("FILE_REJECTED", destination).size());
    EXPECT_EQ(1u, appEvents("FILE_REJECTED", source).size());
    // What arrived stays, with its marker.
    EXPECT_EQ(1024000u, Poco::File(destination).getSize());
    EXPECT_TRUE(Poco::File(destination + ".part").exists());
    intercept(nullptr);
}

TEST_F(TransferLoopTest, ASourceCutShortMidwayEndsTheTransferWithWhatItHeld)
{
    const std::string source = makeSource(3000000);
    const std::string destination = userData + "/short.bin";
    const std::string original = readFile(source);
    intercept([&](MessagePtr& m) {
        if (m->getOperation() == "GET_CHUNK" && requestNumber(m, "FileReqOffset") == 1024000)
            writeFile(source, original.substr(0, 1500000));
        return true;
    });
    post(fileRequest(source, destination, 0, 3000000));
    // The chunk at 1,024,000 carries the 476,000 bytes left; the request for the rest is
    // answered without a byte, which ends the transfer once it is delivered (the wire shows
    // an answer just before it is delivered).
    ASSERT_TRUE(waitUntil([&] { return wire("CHUNK_DATA").size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return transferData() == "<transferdata></transferdata>"; }))
        << transferData();
    const auto answers = wire("CHUNK_DATA");
    EXPECT_EQ(476000u, answers[1].inner->getRawDataLen());
    EXPECT_EQ(0u, answers[2].inner->getRawDataLen());
    EXPECT_EQ(3u, wire("GET_CHUNK").size());
    EXPECT_TRUE(appMessages("FILE_RECEIVED").empty());
    EXPECT_EQ(1u, appEvents("FILE_REJECTED", destination).size());
    EXPECT_EQ(1u, appEvents("FILE_REJECTED", source).size());
    EXPECT_TRUE(sameFiles(source, destination));
    intercept(nullptr);
}

TEST_F(TransferLoopTest, AbandonDisconnectAndLogOutStopATransferMidway)
{
    struct Case {
        const char* what;
        std::function<MessagePtr()> stop;
        /// Its failure is reported on both sides (a service that abandons is not told).
        bool reported;
    };
    const Case cases[] =
        {
            {"abandon",
             [] {
        MessagePtr m(new Orvane::Data::Message(kTransferApp, "CoreFTS", "ABANDON_TRANSFERS"));
        m->setAuthKey(Orvane::Util::MessageUtil::internalKey());
        return m;
             },
             false},
            {"disconnect", [] { return eventFor("PEER_DISCONNECT", kTransferSelf); }, true},
            {"log-out", [] { return eventFor("BOOT_PROFILE_LOGOUT_EVENT", ""); }, true},
    };
    const std::string source = makeSource(3000000);
    std::mutex heldMutex;
    MessagePtr held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string destination = userData + "/" + c.what + ".bin";
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            held.reset();
        }
        // The second chunk is held back until the transfer was stopped.
        intercept([&heldMutex, &held, destination](MessagePtr& m) {
            if (m->getOperation() == "CHUNK_DATA" && requestNumber(m, "FileReqOffset") == 1024000 &&
                (*m)["FILE_TX_REQ"]["FILEDESTINATIONPATH"].getString() == destination) {
                std::lock_guard<std::mutex> lock(heldMutex);
                held = m;
                return false;
            }
            return true;
        });
        const std::size_t sentRejected = appEvents("FILE_REJECTED", source).size();
        post(fileRequest(source, destination, 0, 3000000));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(heldMutex);
            return held != nullptr;
        }));
        post(c.stop());
        EXPECT_EQ("<transferdata></transferdata>", transferData());
        const std::size_t requests = wire("GET_CHUNK").size();
        // The held chunk now counts for no transfer: it is neither written nor followed.
        held->setAuthKey(groupPeerKey());
        Orvane::Dispatcher()->postMessage(held);
        EXPECT_EQ("<transferdata></transferdata>", transferData());
        EXPECT_EQ(requests, wire("GET_CHUNK").size());
        EXPECT_EQ(1024000u, Poco::File(destination).getSize());
        EXPECT_TRUE(Poco::File(destination + ".part").exists());
        EXPECT_EQ(c.reported ? 1u : 0u, appEvents("FILE_REJECTED", destination).size());
        EXPECT_EQ(sentRejected + (c.reported ? 1u : 0u), appEvents("FILE_REJECTED", source).size());
        intercept(nullptr);
    }
    EXPECT_TRUE(appMessages("FILE_RECEIVED").empty());
    // Nothing is left to end later.
    elapse(2 * Orvane::Core::Transfer::kTransferSilenceMs);
    EXPECT_EQ(4u, appMessages("FILE_REJECTED").size());
}

TEST_F(TransferLoopTest, ACutTransferEndsWithItsFailureReportedOnBothSidesAndResumes)
{
    using Orvane::Core::Transfer::kPeerSilenceMs;
    auto at = [](const std::string& operation, Poco::Int64 offset) {
        return [operation, offset](const MessagePtr& m) {
            return m->getOperation() == operation && requestNumber(m, "FileReqOffset") == offset;
        };
    };
    struct Case {
        const char* what;
        /// The messages the network keeps back once the transfer is under way.
        std::function<bool(const MessagePtr&)> kept;
        /// The cut: the peer's disconnect, after which what was kept is delivered; else the
        /// silence bound passing, what was kept being lost.
        bool disconnect;
        /// The receiver holds the whole piece when it is cut.
        bool whole;
        /// Cancels the sender answers on the way.
        std::size_t cancels;
    };
    const Case cases[] =
        {
            {"a disconnect while a chunk is on its way", at("CHUNK_DATA", 1024000), true, false, 0},
            {"a disconnect while a request is on its way", at("GET_CHUNK", 1024000), true, false,
             1},
            {"a lost chunk", at("CHUNK_DATA", 1024000), false, false, 0},
            {"a peer fallen silent",
             [](const MessagePtr& m) {
        Orvane::Data::VariantRow& row = (*m)["FILE_TX_REQ"];
        if (!row.hasField("FileReqOffset")) return m->getOperation() != "INIT_RECEIVE_FILE";
        return row["FileReqOffset"].getInt64() != 0;
             },
             false, false, 0},
            {"the last acknowledgement lost",
             [](const MessagePtr& m) { return m->getOperation() == "REMOVE_FT_AUTH"; }, false, true,
             0},
    };
    const std::string source = makeSource(3000000);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string destination = userData + "/cut-" + std::to_string(++number) + ".bin";
        const std::size_t sentRejected = appEvents("FILE_REJECTED", source).size();
        const std::size_t sentReceived = appEvents("FILE_RECEIVED", source).size();
        const std::size_t cancels = wire("CANCEL_TRANSFER").size();
        std::mutex keptMutex;
        std::vector<MessagePtr> kept;
        intercept([&](MessagePtr& m) {
            if (!c.kept(m)) return true;
            std::lock_guard<std::mutex> lock(keptMutex);
            kept.push_back(m);
            return false;
        });
        post(fileRequest(source, destination, 0, 3000000));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(keptMutex);
            return !kept.empty();
        }));
        if (c.whole) {
            ASSERT_TRUE(waitEvents("FILE_RECEIVED", destination));
        }
        if (c.disconnect) {
            post(eventFor("PEER_DISCONNECT", kTransferSelf));
            transferData();
            std::lock_guard<std::mutex> lock(keptMutex);
            for (MessagePtr& m : kept) {
                m->setAuthKey(groupPeerKey());
                post(m);
            }
        } else {
            // A moment short of the bound nothing has ended.
            elapse(kPeerSilenceMs - 1);
            EXPECT_EQ(sentRejected, appEvents("FILE_REJECTED", source).size());
            EXPECT_EQ(c.whole
                          ? "<transferdata></transferdata>"
                          : "<transferdata>" +
                                item(destination + "#0#3000000", kTransferSelf, 1024000, 3000000) +
                                "</transferdata>",
                      transferData());
            elapse(1);
        }
        EXPECT_EQ("<transferdata></transferdata>", transferData());
        EXPECT_EQ(c.whole ? 0u : 1u, appEvents("FILE_REJECTED", destination).size());
        EXPECT_EQ(c.whole ? 1u : 0u, appEvents("FILE_RECEIVED", destination).size());
        EXPECT_EQ(sentRejected + 1, appEvents("FILE_REJECTED", source).size());
        EXPECT_EQ(sentReceived, appEvents("FILE_RECEIVED", source).size());
        EXPECT_EQ(cancels + c.cancels, wire("CANCEL_TRANSFER").size());
        // Each is told once: nothing is left to end later.
        elapse(2 * Orvane::Core::Transfer::kTransferSilenceMs);
        EXPECT_EQ(sentRejected + 1, appEvents("FILE_REJECTED", source).size());
        EXPECT_EQ(c.whole ? 0u : 1u, appEvents("FILE_REJECTED", destination).size());
        intercept(nullptr);
        if (c.whole) continue;

        // What arrived stays with its marker, and the piece asked for again skips it.
        EXPECT_EQ(1024000u, Poco::File(destination).getSize());
        EXPECT_TRUE(Poco::File(destination + ".part").exists());
        const std::size_t skips = wire("SKIP_CHUNK").size();
        post(fileRequest(source, destination, 0, 3000000));
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", destination));
        EXPECT_TRUE(sameFiles(source, destination));
        EXPECT_FALSE(Poco::File(destination + ".part").exists());
        EXPECT_EQ(skips + 1, wire("SKIP_CHUNK").size());
        ASSERT_TRUE(waitEvents("FILE_RECEIVED", source, sentReceived + 1));
    }
}

TEST_F(TransferLoopTest, AChunkThatCannotBeWrittenIsTriedFiveTimesThenAskedForAgain)
{
    const std::string source = makeSource(100000);
    // A folder in the destination's place refuses every write until it makes room.
    const std::string destination = userData + "/blocked.bin";
    Poco::File(destination).createDirectories();
    onSleepDo([&](int count) {
        if (count == 5) {
            Poco::File(destination).remove(true);
            writeFile(destination, "");
        }
    });
    post(fileRequest(source, destination, 0, 100000));
    ASSERT_TRUE(waitApp("FILE_RECEIVED"));
    // Four pauses of 500 ms between the five attempts; the same chunk asked again; its
    // second attempt succeeds.
    EXPECT_EQ((std::vector<long>{500, 500, 500, 500, 500}), sleeps());
    const auto requests = wire("GET_CHUNK");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0, requestNumber(requests[1].inner, "FileReqOffset"));
    EXPECT_EQ(100000, requestNumber(requests[1].inner, "FileReqSize"));
    EXPECT_TRUE(sameFiles(source, destination));
}

TEST_F(TransferNotifiedLoopTest, TheConnectionMadeAgainLeavesTransfersAloneAndADisconnectEndsThem)
{
    struct Case {
        const char* what;
        std::vector<std::string> events;
        bool ends;
    };
    // A connection of the peer replaced by a newly verified one raises its connect events
    // only; one that ends raises the disconnect.
    const Case cases[] = {
        {"the connection made again", {"PEER_NETWORK_CONNECT", "PEER_INITIATED_CONNECT"}, false},
        {"the peer disconnected", {"PEER_NETWORK_DISCONNECT", "PEER_DISCONNECT"}, true},
    };
    const std::string source = makeSource(3000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string destination = userData + "/" + c.events.front() + ".bin";
        const std::size_t sentReceived = appEvents("FILE_RECEIVED", source).size();
        const std::size_t sentRejected = appEvents("FILE_REJECTED", source).size();
        std::mutex heldMutex;
        MessagePtr held;
        intercept([&](MessagePtr& m) {
            if (m->getOperation() != "CHUNK_DATA" || requestNumber(m, "FileReqOffset") != 1024000)
                return true;
            std::lock_guard<std::mutex> lock(heldMutex);
            held = m;
            return false;
        });
        post(fileRequest(source, destination, 0, 3000000));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(heldMutex);
            return held != nullptr;
        }));
        for (const std::string& event : c.events) signal(event, kTransferSelf);
        // The notifier hands an event on through the dispatcher: the second question comes
        // after it.
        transferData();
        transferData();
        intercept(nullptr);
        held->setAuthKey(groupPeerKey());
        post(held);
        if (c.ends) {
            ASSERT_TRUE(waitEvents("FILE_REJECTED", source, sentRejected + 1));
            EXPECT_EQ(1u, appEvents("FILE_REJECTED", destination).size());
            EXPECT_EQ("<transferdata></transferdata>", transferData());
            EXPECT_TRUE(appEvents("FILE_RECEIVED", destination).empty());
        } else {
            ASSERT_TRUE(waitEvents("FILE_RECEIVED", source, sentReceived + 1));
            EXPECT_EQ(1u, appEvents("FILE_RECEIVED", destination).size());
            EXPECT_TRUE(sameFiles(source, destination));
            EXPECT_TRUE(appMessages("FILE_REJECTED").empty());
        }
    }
}

}  // namespace

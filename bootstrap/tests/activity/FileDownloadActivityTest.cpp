/*
 * Checks a job that sends a file to a waiting web request in pieces of at most 512000 bytes. The
 * fixture registers a request with the sync proxy and keeps its token; the job posts its replies
 * through the dispatcher, the proxy queues them on that token, and the test drains the queue.
 * Pauses between pieces go to a recording hook, which also lets a test change the world in
 * mid-download. The profile and the pause hook are shared by the whole process, so the fixture
 * installs them for each test and takes them out again afterwards.
 */
#include "orvane/activity/FileDownloadActivity.h"

#include "support/DispatchTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/util/ContentDisposition.h"
#include "orvane/context/ProfileAccess.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>

using namespace Orvane;
using Orvane::Test::RecordingService;
using Orvane::Test::SAFETY_WAIT;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;
using Util::FileDownloadActivity;

namespace {

/// A logged-in profile with a speed limit; the test may log it out.
class FakeProfile : public Util::ProfileAccess {
public:
    bool isProfileLoggedIn() const override { return loggedIn; }
    int networkSpeedLimit() const override { return limit; }
    // Atomic because the job reads these through the overrides on its own thread. The default
    // limit of 0 means no limit and gives the standard pause.
    std::atomic<bool> loggedIn{true};
    std::atomic<int> limit{0};
};

/// One reply as the waiting web thread sees it.
struct DownloadReply {
    // Counts up from 1; the closing piece carries -1 instead of its number, so a one-piece reply
    // has only -1.
    int piece;
    int status;
    std::string contentType;
    std::string disposition;
    bool chunked;
    std::string token;
    std::string body;
};

// Copies everything out of the message, so the result stays valid after the notification holding
// it is released.
DownloadReply readReply(const Data::MessagePtr& m)
{
    Data::VariantTable& t = m->getVariantTable();
    Data::VariantRow& response = t["HTTPResponse"];
    DownloadReply r;
    r.piece = t["SyncProxyService"]["PieceNum"].getInt();
    r.token = t["SyncProxyService"]["Token"].getString();
    r.status = response["Status"].getInt();
    r.contentType = response["Content-Type"].getString();
    // Asked for first, so a reply without this header yields an empty string.
    r.disposition = response.hasField("Content-Disposition")
                        ? response["Content-Disposition"].getString()
                        : std::string();
    r.chunked = response.hasField("TransferEncoding") &&
                response["TransferEncoding"].getString() == "chunked";
    // Built from pointer and length, so zero bytes inside the file content do not cut the body
    // short.
    r.body.assign(reinterpret_cast<const char*>(m->getRawData()),
                  static_cast<std::size_t>(m->getRawDataLen()));
    return r;
}

/// Deterministic bytes that differ from piece to piece.
std::string someBytes(std::size_t size)
{
    // Seeding with the size gives the same bytes for the same size on every run, so a failure can
    // be repeated.
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

/// A started sync proxy on the main dispatcher, a logged-in profile, recorded pauses (no
/// real waits unless a test lifts them) and a barrier service behind which every reply
/// posted earlier has reached the proxy.
class FileDownloadActivityTest : public ::testing::Test {
protected:
    FileDownloadActivityTest() : barrier("ActivityTest.Barrier")
    {
        proxy.startup(Orvane::Dispatcher());
        barrier.startup(Orvane::Dispatcher());
        Util::ProfileAccess::install(profile);
        // Returns at once after noting the length, so a download whose real pauses would take days
        // ends immediately.
        Util::InterruptibleWait::setSource([this](long ms) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                pauses.push_back(ms);
            }
            // Called after the lock is released: the mutex is not recursive, so a callback that
            // used recordedPauses() under it would deadlock.
            if (onPause) onPause();
        });
    }
    ~FileDownloadActivityTest() override
    {
        // The hook captures this fixture, so it has to be gone before the members it uses are
        // destroyed.
        Util::InterruptibleWait::setSource(nullptr);
        Util::ProfileAccess::install(nullptr);
        barrier.shutdown();
        proxy.shutdown();
    }

    /// A request waiting in the proxy, from `location`.
    Data::MessagePtr request(Data::AuthKey::AuthLocation location)
    {
        Data::MessagePtr req = Util::MessageUtil::createNewMessage("ActivityTest.Nobody", "GET");
        req->setAuthKey(
            Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER, location));
        // Each request replaces the token, so taken() and the checks on complete refer to the
        // latest download only.
        token = proxy.SyncProxyMessage(req);
        return req;
    }

    /// Runs a download of `path` to its end and returns every reply the proxy took.
    std::vector<DownloadReply> download(
        const std::string& path,
        Data::AuthKey::AuthLocation location = Data::AuthKey::AUTH_LOCATION_REMOTE,
        const std::string& disposition = std::string())
    {
        // The quotes in the name are deliberate input for the Content-Disposition check, where
        // they have to disappear.
        FileDownloadActivity job(request(location), path, "report \"final\".bin");
        // Set before the start, so that the first piece carries it too; without a value the job
        // keeps its own default.
        if (!disposition.empty()) job.setContentDisposition(disposition);
        job.activity().start();
        job.activity().wait();
        return taken();
    }

    /// The replies queued on the token once everything posted so far has been dispatched.
    std::vector<DownloadReply> taken()
    {
        // Counted before posting, because earlier calls have already left marks: the wait is for
        // one more than there were, not for the first.
        const std::size_t before = barrier.received().size();
        Orvane::Dispatcher()->postMessage(
            Util::MessageUtil::createNewMessage("ActivityTest.Barrier", "MARK"));
        EXPECT_TRUE(barrier.waitCount(before + 1));
        std::vector<DownloadReply> replies;
        // A null result means the queue is empty and ends the loop. The AutoPtr takes over the
        // reference that the dequeue hands out, and the cast relies on the queue holding nothing
        // but message notifications.
        while (Poco::AutoPtr<Poco::Notification> n = token->queue.dequeueNotification())
            replies.push_back(
                readReply(static_cast<System::MessageWorkNotification*>(n.get())->message()));
        return replies;
    }

    static std::vector<int> pieces(const std::vector<DownloadReply>& replies)
    {
        std::vector<int> numbers;
        for (const DownloadReply& r : replies) numbers.push_back(r.piece);
        return numbers;
    }

    std::vector<long> recordedPauses()
    {
        // Returns a copy made under the lock, so the caller can compare it while a job may still
        // be adding pauses.
        std::lock_guard<std::mutex> lock(mutex);
        return pauses;
    }

    TempDir dir;
    System::SyncProxyService proxy;
    RecordingService barrier;
    std::shared_ptr<FakeProfile> profile = std::make_shared<FakeProfile>();
    System::SyncProxyTokenPtr token;
    // Guards pauses, which the job's thread fills through the hook. It does not cover onPause, so
    // that has to be set before a job starts.
    std::mutex mutex;
    std::vector<long> pauses;
    std::function<void()> onPause;
};

}  // namespace

// A file that divides evenly gets no empty trailer: 1024000 bytes are pieces 1 and -1, both full.
// One byte more makes 1, 2 and a closing piece of a single byte. An empty file still sends one
// empty closing piece, without which the request would never be completed.
TEST_F(FileDownloadActivityTest, PiecesAreNumberedAndTheLastIsMinusOne)
{
    struct Case {
        std::size_t size;
        std::vector<int> pieces;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {1024000, {1, -1}, {512000, 512000}},
        {1024001, {1, 2, -1}, {512000, 512000, 1}},
        {512000, {-1}, {512000}},
        {0, {-1}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = someBytes(c.size);
        writeFile(dir.file("file.bin"), content);
        const std::vector<DownloadReply> replies = download(dir.file("file.bin"));
        EXPECT_EQ(c.pieces, pieces(replies));
        std::string joined;
        // Bounded by both lists, so a wrong number of pieces fails the check above rather than
        // reading past an end.
        for (std::size_t i = 0; i < replies.size() && i < c.lengths.size(); ++i) {
            EXPECT_EQ(c.lengths[i], replies[i].body.size());
            joined += replies[i].body;
        }
        // EXPECT_TRUE keeps a mismatch from printing up to a megabyte of binary content.
        EXPECT_TRUE(joined == content);
        EXPECT_TRUE(token->complete);
    }
}

// With 1024001 bytes there are three pieces, so the first, a middle and the closing one are all
// covered.
TEST_F(FileDownloadActivityTest, EveryPieceCarriesTheDownloadHeaders)
{
    writeFile(dir.file("file.bin"), someBytes(1024001));
    const std::vector<DownloadReply> replies =
        download(dir.file("file.bin"), Data::AuthKey::AUTH_LOCATION_REMOTE, "inline");
    ASSERT_EQ(3u, replies.size());
    for (const DownloadReply& r : replies) {
        EXPECT_EQ(token->uuid.toString(), r.token);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("application/octet-stream", r.contentType);
        // This ties the header to the shared helper, and the next check pins the literal text:
        // quotes are dropped from both names, and the space becomes %20 in the encoded one.
        EXPECT_EQ(Util::contentDisposition("inline", "report \"final\".bin"), r.disposition);
        EXPECT_EQ("inline; filename=\"report final.bin\"; filename*=UTF-8''report%20final.bin",
                  r.disposition);
        EXPECT_TRUE(r.chunked);
    }
}

// The pause is the time a full piece takes at the limit: 512000 * 1000 / 1000000 = 512 ms, and a
// limit of 3 gives 170666666 ms, rounded down. A limit of zero or below, or a local request, gives
// 200 ms. A trusted location is slowed like a remote one.
TEST_F(FileDownloadActivityTest, PauseFollowsTheSpeedLimitExceptForLocalRequests)
{
    struct Case {
        int limit;
        Data::AuthKey::AuthLocation location;
        long pause;
    };
    const Case cases[] = {
        {0, Data::AuthKey::AUTH_LOCATION_REMOTE, 200},
        {1000000, Data::AuthKey::AUTH_LOCATION_REMOTE, 512},
        {1000000, Data::AuthKey::AUTH_LOCATION_TRUSTED, 512},
        {3, Data::AuthKey::AUTH_LOCATION_REMOTE, 170666666},
        {3, Data::AuthKey::AUTH_LOCATION_LOCAL, 200},
        {-5, Data::AuthKey::AUTH_LOCATION_REMOTE, 200},
    };
    writeFile(dir.file("file.bin"), someBytes(1024001));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " at " + std::to_string(c.location));
        EXPECT_EQ(c.pause, FileDownloadActivity::pauseFor(c.limit, c.location));
        profile->limit = c.limit;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The list grows over the whole test, so each case starts it afresh.
            pauses.clear();
        }
        EXPECT_EQ((std::vector<int>{1, 2, -1}), pieces(download(dir.file("file.bin"), c.location)));
        // One pause between pieces; none after the last.
        EXPECT_EQ((std::vector<long>{c.pause, c.pause}), recordedPauses());
    }
}

// The pause would last about 47 hours, so the five-second bound can only hold if destroying the
// job interrupts it.
TEST_F(FileDownloadActivityTest, StopDuringALongPauseReturnsAtOnceWithoutClosingPiece)
{
    Util::InterruptibleWait::setSource(nullptr);  // real pauses: 170,666,666 ms
    profile->limit = 3;
    writeFile(dir.file("file.bin"), someBytes(1024001));
    auto job = std::make_unique<FileDownloadActivity>(request(Data::AuthKey::AUTH_LOCATION_REMOTE),
                                                      dir.file("file.bin"), "file.bin");
    job->activity().start();
    const long safetyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(SAFETY_WAIT).count();
    // Once piece 1 has arrived the job is in its pause or about to enter it; the interrupt has to
    // work in both cases.
    Poco::AutoPtr<Poco::Notification> first(token->queue.waitDequeueNotification(safetyMs));
    ASSERT_FALSE(first.isNull());
    auto* work = static_cast<System::MessageWorkNotification*>(first.get());
    EXPECT_EQ(1, readReply(work->message()).piece);

    const auto started = std::chrono::steady_clock::now();
    job.reset();  // stops and waits
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(taken().empty());
    // With no closing piece the token stays incomplete, so a cut-off download cannot pass for a
    // whole one.
    EXPECT_FALSE(token->complete);
}

// The change is made at the first pause, after piece 1 has gone out. Left alone, 1536000 bytes
// would give 1, 2 and -1. Cut to 1000 bytes, the file has nothing left at offset 512000, where
// piece 2 begins.
TEST_F(FileDownloadActivityTest, LaterEarlyEndsSendNoClosingPiece)
{
    const std::string path = dir.file("file.bin");
    struct Case {
        const char* what;
        std::function<void()> atFirstPause;
    };
    const Case cases[] = {
        {"log-out", [this] { profile->loggedIn = false; }},
        {"file shrinks", [path] { Poco::File(path).setSize(1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the log-out of the first case; the file is likewise written anew at full size.
        profile->loggedIn = true;
        writeFile(path, someBytes(1536000));
        onPause = c.atFirstPause;
        EXPECT_EQ((std::vector<int>{1}), pieces(download(path)));
        EXPECT_FALSE(token->complete);
    }
}

// Before any content has been sent the job can still report an error, and does so in one closing
// piece, which completes the request. The database file gets the same 404 as a missing one, so the
// reply does not tell that it exists.
TEST_F(FileDownloadActivityTest, AJobEndingBeforeItsFirstPieceAnswersOnce)
{
    writeFile(dir.file("profile.db"), "secret");
    Poco::File(dir.file("folder")).createDirectory();
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    std::vector<Case> cases = {
        {dir.file("profile.db"), 404, "Error: Cannot find file..."},
        {dir.file("missing.bin"), 404, "Error: Cannot find file..."},
        {dir.file("folder"), 404, "Error: Cannot find file..."},
    };
    // A file this process cannot open: mode 000 unless it runs as root, else a write-only
    // kernel attribute when there is one.
    writeFile(dir.file("locked.bin"), "locked");
    ::chmod(dir.file("locked.bin").c_str(), 0);
    const std::string candidates[] = {dir.file("locked.bin"), "/sys/bus/pci/rescan"};
    for (const std::string& candidate : candidates) {
        // A candidate counts only if it exists and really fails to open, since root can read a
        // file whatever its mode.
        if (Poco::File(candidate).exists() && !std::ifstream(candidate)) {
            cases.push_back({candidate, 500, "Error: Cannot read file..."});
            break;
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<DownloadReply> replies = download(c.path);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(-1, replies[0].piece);
        EXPECT_EQ(c.status, replies[0].status);
        EXPECT_EQ("text/html", replies[0].contentType);
        EXPECT_EQ(c.body, replies[0].body);
        EXPECT_TRUE(token->complete);
    }
    if (cases.size() == 3) std::cout << "[ NOTE ] no unreadable file available; 500 case not run\n";
}

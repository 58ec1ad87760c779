// Two computers of one group move files with "CoreFTS": north's "transferapp" asks for a
// transfer to south, south pulls the file chunk by chunk and tells its own "transferapp". A
// 64 MiB file arrives whole; a receiver killed half way and started again completes the file
// when asked again, the chunks it already held answered with skips; a 256 MiB transfer whose
// receiver logs out half way ends with its failure told to north's "transferapp", and
// completes when asked again once the receiver is back.

#include "support/OrvaneServer.h"
#include "support/PeerLink.h"
#include "support/TransferApp.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>

using namespace Orvane::Test;

namespace {

const long long kTransferE2ESize = 64LL * 1024 * 1024;
/// How often a wait asks south for its events: each time a curl process and a request to a
/// program under the sanitizers.
const int kTransferEventPollMs = 250;

class TransferEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TwoComputers::Options options;
        addTransferApp(options);
        computers.reset(new TwoComputers(options));
        source.reset(new TempDir);
        // 64 MiB of pseudo-random bytes.
        std::string bytes(static_cast<std::size_t>(kTransferE2ESize), '\0');
        std::mt19937_64 random(4711);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const unsigned long long value = random();
            bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
        }
        writeFile(source->file("big.bin"), bytes);
    }
    static void TearDownTestSuite()
    {
        computers.reset();
        source.reset();
    }

    /// North asks for the whole file, or `size` bytes of it at `offset`, to reach
    /// `destination` on south.
    static HttpReply send(const std::string& destination, long long offset = 0,
                          long long size = kTransferE2ESize,
                          const std::string& file = source->file("big.bin"))
    {
        return transferAppSend(computers->north(), file, destination, offset, size,
                               computers->southPeer(), TwoComputers::groupID());
    }
    static std::string southEvents() { return transferAppEvents(computers->south()); }
    static std::string northEvents() { return transferAppEvents(computers->north()); }
    /// Waits until south has told its "transferapp" that `destination` arrived whole. While
    /// the file is still short or its marker is there, the wait watches the file itself, which
    /// costs the programs nothing; only then is south asked for its events.
    static bool waitReceived(const std::string& destination)
    {
        const bool looksWhole = TwoComputers::waitUntil(
            [&] {
            Poco::File file(destination);
            return file.exists() && static_cast<long long>(file.getSize()) == kTransferE2ESize &&
                   !Poco::File(destination + ".part").exists();
            },
            300);
        const std::string received = "FILE_RECEIVED " + destination + " 1";
        if (!looksWhole) return southEvents().find(received) != std::string::npos;
        return TwoComputers::waitUntil(
            [&] { return southEvents().find(received) != std::string::npos; }, 60,
            kTransferEventPollMs);
    }
    /// The progress reports north's service has received so far: one per chunk sent as data.
    static long long progressReports() { return occurrences(northEvents(), "FILE_PROGRESS_INFO "); }
    /// Waits until north's network service shows its connection to south verified, or
    /// south's its connection to north. (Not the log's greeting line: the log starts a new
    /// file every 2 MB, which a transfer's trace lines soon fill.)
    static bool waitConnected(bool atSouth = false)
    {
        return atSouth ? waitListedConnected(computers->south(), computers->northPeer())
                       : waitListedConnected(computers->north(), computers->southPeer());
    }
    /// How often `word` stands in `text`.
    static long long occurrences(const std::string& text, const std::string& word)
    {
        return static_cast<long long>(Orvane::Test::occurrences(text, word));
    }

    static std::unique_ptr<TwoComputers> computers;
    static std::unique_ptr<TempDir> source;
};
std::unique_ptr<TwoComputers> TransferEndToEnd::computers;
std::unique_ptr<TempDir> TransferEndToEnd::source;

}  // namespace

TEST_F(TransferEndToEnd, A64MebibyteFileArrivesWhole)
{
    ASSERT_TRUE(waitConnected()) << computers->north().log();
    const std::string userData = transferAppUserData(computers->south());
    ASSERT_FALSE(userData.empty());
    const std::string destination = userData + "/in/big.bin";
    const HttpReply asked = send(destination);
    ASSERT_NE(std::string::npos, asked.body.find("<result>1</result>")) << asked.body;
    ASSERT_TRUE(waitReceived(destination)) << southEvents() << "\n" << computers->south().log();
    EXPECT_NE(std::string::npos, southEvents().find("FILE_RECV_STARTED " + destination));
    EXPECT_TRUE(sameFileBytes(source->file("big.bin"), destination));
    EXPECT_FALSE(Poco::File(destination + ".part").exists());
}

TEST_F(TransferEndToEnd, AReceiverKilledHalfWayCompletesTheFileWhenAskedAgain)
{
    ASSERT_TRUE(waitConnected()) << computers->north().log();
    const std::string userData = transferAppUserData(computers->south());
    const std::string destination = userData + "/in/resumed.bin";
    ASSERT_NE(std::string::npos, send(destination).body.find("<result>1</result>"));
    ASSERT_TRUE(TwoComputers::waitUntil(
        [&] {
        return Poco::File(destination).exists() &&
               static_cast<long long>(Poco::File(destination).getSize()) > kTransferE2ESize / 2;
        },
        300));
    const std::size_t logBefore = computers->south().log().size();
    computers->south().restart(SIGKILL);
    computers->south().logIn("south", TwoComputers::password());
    // The two greet each other again once south is back on line.
    const std::string greeted = "PeerManager: raisePeerConnectEvent for " + computers->northPeer();
    ASSERT_TRUE(TwoComputers::waitUntil(
        [&] {
        const std::string log = computers->south().log();
        return log.find(greeted, log.size() < logBefore ? 0 : logBefore) != std::string::npos;
        },
        60))
        << computers->south().log();
    EXPECT_TRUE(Poco::File(destination + ".part").exists());

    const long long progressBefore = progressReports();
    ASSERT_NE(std::string::npos, send(destination).body.find("<result>1</result>"));
    ASSERT_TRUE(waitReceived(destination)) << southEvents() << "\n" << computers->south().log();
    EXPECT_TRUE(sameFileBytes(source->file("big.bin"), destination));
    EXPECT_FALSE(Poco::File(destination + ".part").exists());
    // The chunks south already held were answered with skips, which north reports no progress
    // for: at most the chunks of the half that was missing went as data.
    const long long dataChunks = progressReports() - progressBefore;
    EXPECT_GT(dataChunks, 0);
    EXPECT_LE(dataChunks, kTransferE2ESize / 2 / 51200 + 2);
}

TEST_F(TransferEndToEnd, PiecesBeyondTheSendersFileAreRefusedLeavingNothing)
{
    ASSERT_TRUE(waitConnected()) << computers->north().log();
    const std::string userData = transferAppUserData(computers->south());
    ASSERT_FALSE(userData.empty());
    const struct {
        const char* name;
        long long offset;
    } cases[] = {
        {"tebibyte.bin", 1LL << 40},
        {"overflow.bin", std::numeric_limits<long long>::max() - 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = userData + "/far/" + c.name;
        ASSERT_NE(std::string::npos,
                  send(destination, c.offset, 16).body.find("<result>1</result>"));
        EXPECT_TRUE(TwoComputers::waitUntil(
            [&] { return southEvents().find("FILE_REJECTED " + destination) != std::string::npos; },
            60, kTransferEventPollMs))
            << southEvents();
        EXPECT_EQ(std::string::npos, southEvents().find("FILE_RECV_STARTED " + destination));
        EXPECT_FALSE(Poco::File(destination).exists());
        EXPECT_FALSE(Poco::File(destination + ".part").exists());
    }
    EXPECT_FALSE(Poco::File(userData + "/far").exists());
}

TEST_F(TransferEndToEnd, AReceiverLoggedOutHalfWayEndsTheTransferWithItsFailureToldAtTheSender)
{
    ASSERT_TRUE(waitConnected()) << computers->north().log();
    const std::string userData = transferAppUserData(computers->south());
    ASSERT_FALSE(userData.empty());
    // 256 MiB of zeros, sparse at the sender.
    const long long size = 256LL * 1024 * 1024;
    const std::string file = source->file("cut.bin");
    ASSERT_EQ(0, std::system(("truncate -s " + std::to_string(size) + " '" + file + "'").c_str()));
    const std::string destination = userData + "/in/cut.bin";
    ASSERT_NE(std::string::npos, send(destination, 0, size, file).body.find("<result>1</result>"));
    ASSERT_TRUE(TwoComputers::waitUntil(
        [&] {
        Poco::File arrived(destination);
        return arrived.exists() && static_cast<long long>(arrived.getSize()) > size / 8;
        },
        120))
        << computers->south().log();
    const HttpReply out = computers->south().post("/core/logoutprofile", {});
    ASSERT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;

    // North's service is told that the transfer failed, within the time the disconnect takes,
    // and never that it arrived.
    const std::string failed = "FILE_REJECTED " + file + " -";
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&] { return northEvents().find(failed) != std::string::npos; }, 90, kTransferEventPollMs))
        << northEvents() << "\n"
        << computers->north().log();
    EXPECT_EQ(std::string::npos, northEvents().find("FILE_RECEIVED " + file));
    // What arrived waits with its marker.
    EXPECT_TRUE(Poco::File(destination + ".part").exists());
    const long long held = static_cast<long long>(Poco::File(destination).getSize());
    EXPECT_LT(held, size);

    // Back on line, the piece asked for again completes, the chunks already there skipped:
    // north sends as data (with a progress report each) about what was missing.
    computers->south().logIn("south", TwoComputers::password());
    ASSERT_TRUE(waitConnected(true)) << computers->south().log();
    ASSERT_TRUE(waitConnected()) << computers->north().log();
    const std::string progress = "FILE_PROGRESS_INFO " + file + " ";
    const long long progressBefore = occurrences(northEvents(), progress);
    ASSERT_NE(std::string::npos, send(destination, 0, size, file).body.find("<result>1</result>"));
    ASSERT_TRUE(TwoComputers::waitUntil(
        [&] { return northEvents().find("FILE_RECEIVED " + file + " 1") != std::string::npos; },
        300, kTransferEventPollMs))
        << northEvents() << "\n"
        << computers->north().log();
    EXPECT_NE(std::string::npos, southEvents().find("FILE_RECEIVED " + destination + " 1"));
    EXPECT_TRUE(sameFileBytes(file, destination));
    EXPECT_FALSE(Poco::File(destination + ".part").exists());
    EXPECT_EQ(1, occurrences(northEvents(), failed));
    const long long dataChunks = occurrences(northEvents(), progress) - progressBefore;
    EXPECT_GT(dataChunks, 0);
    EXPECT_LE(dataChunks, (size - held) / 51200 + 8);
}

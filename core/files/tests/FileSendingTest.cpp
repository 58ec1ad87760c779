/*
 * Drives the file sender end to end: a local server passes requests to Core::sendFileResponse, the
 * curl tool asks it, and status, headers and bytes are checked against a file of random bytes. A
 * test states what to send with send(), which the server's handler copies under a mutex, and then
 * asks. Answers land in the shared folder as "body" and "headers", and the next request overwrites
 * them, so a test must look at one answer before it asks again. The HTTPS test runs a server of
 * its own, and the last test calls Core::copyStreamRange directly on string streams.
 */
#include "files/FileSending.h"

#include "TestServer.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/message/AuthKey.h"
#include "orvane/replies/MessageUtil.h"
#include "support/DispatchTestSupport.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <mutex>
#include <random>

namespace Orvane {
namespace Test {
namespace {

// The range tests spell this size out in their expected headers (1000000 as the total, 999999 as
// the last offset), so they must change along with it.
const Poco::Int64 SIZE = 1000000;

/// Starts `service` on the process's dispatcher and returns once the dispatcher has taken its
/// registration: the completion notice goes to the front of the dispatcher's queue and would
/// be dropped if it overtook a registration still queued. The message it waits for (operation
/// "REGISTERED") is the first the service receives.
void startRegistered(RecordingService& service)
{
    service.startup(Orvane::Dispatcher());
    Orvane::Dispatcher()->postMessage(
        Util::MessageUtil::createNewMessage(service.name(), "REGISTERED"));
    // A failing ASSERT leaves only this function: the calling test runs on with the failure
    // recorded. Tests that count messages must allow for this first one.
    ASSERT_TRUE(service.waitCount(1));
}

/// What the server's handler sends: set by each test before it asks.
struct Sending {
    std::string path;
    std::string disposition;
    // Name of the service told when a body has been sent; tests that look for no notice leave it
    // empty.
    std::string completion;
};

// Shares one folder and one server among the tests, so a test must undo whatever would disturb the
// next one. Only what to send is put back for it, by SetUp.
class FileSendingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        std::string bytes(SIZE, '\0');
        // The fixed seed gives the same bytes on each run. They are random so that a slice taken
        // from the wrong offset does not match by chance, as it would in a file of equal bytes.
        std::mt19937 random(7);
        for (char& c : bytes) c = static_cast<char>(random());
        writeFile(folder->file("data.bin"), bytes);
        // The handler captures nothing: it reaches the settings through the static members,
        // because the server outlives the single test objects.
        server = new TestServer(
            [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            Sending now;
            {
                // The handler runs on a server thread. The lock covers only the copy, so a long
                // transfer does not hold up the next send().
                std::lock_guard<std::mutex> lock(mutex);
                now = sending;
            }
            Core::sendFileResponse(request, response, now.path, "application/test", now.disposition,
                                   now.completion, "token-1");
        });
    }
    static void TearDownTestSuite()
    {
        // The server goes first: its destructor waits for running requests, and those still read
        // files in the folder.
        delete server;
        delete folder;
    }
    // Puts the default back before each test, so a path, disposition or completion set by the test
    // before does not carry over.
    void SetUp() override { send(folder->file("data.bin")); }

    static void send(const std::string& path, const std::string& disposition = "",
                     const std::string& completion = "")
    {
        // The three values change together under the lock, so a request cannot see the path of one
        // call with the completion name of another.
        std::lock_guard<std::mutex> lock(mutex);
        sending = Sending{path, disposition, completion};
    }

    /// Runs curl with `args` for `target`; the body goes to "body", the headers are returned.
    CurlHeaders curl(const std::vector<std::string>& args, const std::string& target = "/f")
    {
        Poco::File body(folder->file("body"));
        // Without this, an answer for which curl writes no body would leave the old bytes to be
        // taken for its own.
        if (body.exists()) body.remove();
        std::vector<std::string> all = {"-s", "-o", folder->file("body"), "-D",
                                        folder->file("headers")};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(server->url(target));
        ToolResult result = runTool("curl", all);
        // Without its "--fail" option curl also exits with 0 for answers such as 404 or 416, so
        // this catches only failed transfers; the status is left to the caller.
        EXPECT_EQ(0, result.exitCode) << result.err;
        return parseCurlHeaders(readFile(folder->file("headers")));
    }

    /// True when "body" holds `count` bytes of the data file from `skip` on (dd and cmp; dd
    /// counts skip and count in bytes, and copies in blocks: a byte a call takes seconds).
    bool bodyIsSlice(Poco::Int64 skip, Poco::Int64 count)
    {
        ToolResult dd =
            runTool("dd", {"if=" + folder->file("data.bin"), "of=" + folder->file("slice"),
                           "bs=64K", "iflag=skip_bytes,count_bytes", "skip=" + std::to_string(skip),
                           "count=" + std::to_string(count), "status=none"});
        if (dd.exitCode != 0) return false;
        // cmp exits with 0 only when both files have the same length and bytes, so a body that is
        // cut short or has extra bytes fails as well.
        return runTool("cmp", {folder->file("slice"), folder->file("body")}).exitCode == 0;
    }

    static TempDir* folder;
    static TestServer* server;
    // Guards `sending`, which the test's thread writes and the server's threads read.
    static std::mutex mutex;
    static Sending sending;
};

TempDir* FileSendingTest::folder = nullptr;
TestServer* FileSendingTest::server = nullptr;
std::mutex FileSendingTest::mutex;
Sending FileSendingTest::sending;

// One request and its expected answer. An empty contentRange stands for a missing header, since
// CurlHeaders::get gives "" for that.
struct RangeCase {
    const char* range;  // "" for none
    int status;
    // The slice of the data file that the body must equal: `count` bytes from offset `skip`.
    Poco::Int64 skip;
    Poco::Int64 count;
    const char* contentRange;
};

TEST_F(FileSendingTest, RangesGiveTheirSlices)
{
    // Both ends of a range are included: "123457-654321" is 654321 - 123457 + 1 = 530865 bytes. An
    // end past the file is cut to the last byte, so "999900-2000000" leaves 100 bytes, and
    // "-999000" starts at 1000000 - 999000 = 1000. A range that comes to the whole file is
    // answered with 200, not 206.
    const RangeCase cases[] = {
        // The whole file has its span only when no range was asked for.
        {"", 200, 0, SIZE, "bytes 0-999999/1000000"},
        {"0-", 200, 0, SIZE, ""},
        {"100-199", 206, 100, 100, "bytes 100-199/1000000"},
        {"999900-2000000", 206, 999900, 100, "bytes 999900-999999/1000000"},
        {"0-1000000", 200, 0, SIZE, ""},
        {"500000-", 206, 500000, 500000, "bytes 500000-999999/1000000"},
        // A suffix is the file's last bytes; a longer one is the whole file.
        {"-999000", 206, 1000, 999000, "bytes 1000-999999/1000000"},
        {"-500", 206, 999500, 500, "bytes 999500-999999/1000000"},
        {"-2000000", 200, 0, SIZE, ""},
        {"123457-654321", 206, 123457, 530865, "bytes 123457-654321/1000000"},
        // An end before its start, even just before it, is no range at all.
        {"500-100", 200, 0, SIZE, ""},
        {"2-1", 200, 0, SIZE, ""},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range);
        std::vector<std::string> args;
        // With no "-r" curl sends no Range header at all, which is a different case from "0-": the
        // bytes are the same, but only the first answer carries a Content-Range.
        if (*c.range) args = {"-r", c.range};
        CurlHeaders headers = curl(args);
        EXPECT_EQ(c.status, headers.status);
        EXPECT_EQ(std::to_string(c.count), headers.get("content-length"));
        EXPECT_EQ(c.contentRange, headers.get("content-range"));
        EXPECT_EQ("bytes", headers.get("accept-ranges"));
        EXPECT_EQ("application/test", headers.get("content-type"));
        EXPECT_TRUE(bodyIsSlice(c.skip, c.count));
    }
}

TEST_F(FileSendingTest, HeaderThatDoesNotReadGivesTheWholeFile)
{
    // These go out with "-H" because "-r" would put a correct "bytes=" in front. A header that
    // cannot be read counts as no range and is not an error, but the answer has no Content-Range,
    // unlike one to a request without the header.
    for (const char* header : {"Range: bytes", "Range: bytes=1=2", "Range: pages 5"}) {
        SCOPED_TRACE(header);
        CurlHeaders headers = curl({"-H", header});
        EXPECT_EQ(200, headers.status);
        EXPECT_FALSE(headers.has("content-range"));
        EXPECT_TRUE(bodyIsSlice(0, SIZE));
    }
}

TEST_F(FileSendingTest, StartAtOrBeyondTheEndIsRefused)
{
    // Offsets run from 0 to 999999, so 1000000 is the first start to be refused. A range that
    // starts inside the file and ends beyond it is cut instead, as RangesGiveTheirSlices shows.
    for (const char* range : {"1000001-", "1000000-", "1000000-1000009"}) {
        SCOPED_TRACE(range);
        CurlHeaders headers = curl({"-r", range});
        EXPECT_EQ(416, headers.status);
        // The star stands where the span would be, and the size tells the client which offsets
        // exist.
        EXPECT_EQ("bytes */1000000", headers.get("content-range"));
        EXPECT_EQ(0u, readFile(folder->file("body")).size());
    }
}

/// Multipart answers read by Python's own MIME parser: each part's Content-Range and bytes.
std::string readMultipart(const std::string& headersFile, const std::string& bodyFile,
                          const std::string& dataFile)
{
    // The boundary stands only in the Content-Type header, so the script puts that header line in
    // front of the body to make a message the parser can split. The last offset of a Content-Range
    // is included, hence data[first:last + 1].
    const char* script = R"(
import email, sys
headers = open(sys.argv[1], 'rb').read().split(b'\r\n')
ctype = [h for h in headers if h.lower().startswith(b'content-type:')][0]
msg = email.message_from_bytes(ctype + b'\r\n\r\n' + open(sys.argv[2], 'rb').read())
data = open(sys.argv[3], 'rb').read()
print(msg.is_multipart(), msg.get_content_type())
for part in msg.get_payload():
    rng = part['Content-Range']
    first, last = [int(x) for x in rng.split(' ')[1].split('/')[0].split('-')]
    body = part.get_payload(decode=True)
    print(part.get_content_type(), rng, body == data[first:last + 1])
)";
    // The exit code is not passed on: if the script fails, its lines are missing from the output
    // and the caller's comparison fails.
    return runTool("python3", {"-c", script, headersFile, bodyFile, dataFile}).out;
}

TEST_F(FileSendingTest, SeveralRangesAreSentAsMultipart)
{
    // The parts come in the order asked for. The suffix "-3" turns into the last three bytes,
    // 999997-999999, and its part names those offsets.
    CurlHeaders headers = curl({"-r", "1-9,20-29,999990-999995,-3"});
    EXPECT_EQ(206, headers.status);
    EXPECT_EQ("multipart/byteranges; boundary=24465ORVANE24465", headers.get("content-type"));
    EXPECT_FALSE(headers.has("content-length"));
    EXPECT_FALSE(headers.has("content-range"));
    EXPECT_EQ(
        "True multipart/byteranges\n"
        "application/test bytes 1-9/1000000 True\n"
        "application/test bytes 20-29/1000000 True\n"
        "application/test bytes 999990-999995/1000000 True\n"
        "application/test bytes 999997-999999/1000000 True\n",
        readMultipart(folder->file("headers"), folder->file("body"), folder->file("data.bin")));
}

TEST_F(FileSendingTest, SeveralRangesCoveringTheFileOrUnreadableGiveTheWholeFile)
{
    // The first list joins up to the whole file. The others each hold a good span, "0-9", beside
    // one that does not read, starts at the end or ends before its start: one such span drops the
    // whole list. So "1000000-1000005", refused with 416 when alone, gives 200 here.
    for (const char* range :
         {"0-499999,500000-999999", "0-9,x-5", "0-9,1000000-1000005", "0-9,30-20"}) {
        SCOPED_TRACE(range);
        // Written by hand, so the list reaches the server just as it stands here.
        CurlHeaders headers = curl({"-H", std::string("Range: bytes=") + range});
        EXPECT_EQ(200, headers.status);
        EXPECT_EQ("1000000", headers.get("content-length"));
        EXPECT_TRUE(bodyIsSlice(0, SIZE));
    }
}

// The date is compared for equality, not for order: a date later than the file's own still brings
// the whole file.
TEST_F(FileSendingTest, IfModifiedSinceMustEqualLastModified)
{
    CurlHeaders first = curl({});
    const std::string modified = first.get("last-modified");
    ASSERT_FALSE(modified.empty());
    CurlHeaders same = curl({"-H", "If-Modified-Since: " + modified});
    EXPECT_EQ(304, same.status);
    EXPECT_EQ(0u, readFile(folder->file("body")).size());

    int zone = 0;
    Poco::DateTime later =
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::HTTP_FORMAT, modified, zone);
    // One second is the smallest step an HTTP date can show, so this is the nearest date that
    // differs.
    later += Poco::Timespan(1, 0);
    CurlHeaders other =
        curl({"-H", "If-Modified-Since: " +
                        Poco::DateTimeFormatter::format(later, Poco::DateTimeFormat::HTTP_FORMAT)});
    EXPECT_EQ(200, other.status);
    EXPECT_TRUE(bodyIsSlice(0, SIZE));
}

TEST_F(FileSendingTest, HeadGetsTheHeadersOfGetWithoutBody)
{
    CurlHeaders get = curl({"-r", "10-19"});
    CurlHeaders head = curl({"-I", "-r", "10-19"});
    // The two requests may fall in different seconds, so Date is the one header allowed to differ.
    get.fields.erase("date");
    head.fields.erase("date");
    EXPECT_EQ(get.status, head.status);
    EXPECT_EQ(get.fields, head.fields);

    // Read as if it were a GET: whatever follows the headers lands in the file.
    const std::string body = folder->file("headbody");
    // "-X HEAD" changes only the word sent: curl still waits for the 10 bytes that Content-Length
    // promises, until the connection closes or the time limit ends the wait. It counts their
    // absence as a failure, so the exit code is not checked.
    runTool("curl",
            {"-s", "-X", "HEAD", "-r", "10-19", "--max-time", "10", "-o", body, server->url("/f")});
    EXPECT_EQ(0u, readFile(body).size());
}

TEST_F(FileSendingTest, CachingHeadersUnlessNoCacheHeader)
{
    CurlHeaders plain = curl({}, "/f?a=1");
    EXPECT_EQ("no-cache", plain.get("pragma"));
    EXPECT_EQ("private, no-cache, no-store, proxy-revalidate", plain.get("cache-control"));
    CurlHeaders without = curl({}, "/f?a=1&nocacheheader=true");
    EXPECT_FALSE(without.has("pragma"));
    EXPECT_FALSE(without.has("cache-control"));
    // Only the exact value "true" switches the caching headers off; in capitals it leaves them on.
    CurlHeaders other = curl({}, "/f?nocacheheader=TRUE");
    EXPECT_TRUE(other.has("pragma"));
}

TEST_F(FileSendingTest, MissingFileIs404AndDispositionHasNoLineBreaks)
{
    send(folder->file("nothing"));
    EXPECT_EQ(404, curl({}).status);

    // Only the carriage return and line feed are dropped and the rest of the text stays, so "a"
    // and "X-Injected: 1" join into one header value. Left in, the line break would start a header
    // of its own.
    send(folder->file("data.bin"), "attachment; filename=\"a\r\nX-Injected: 1\"");
    CurlHeaders headers = curl({"-r", "0-0"});
    EXPECT_EQ("attachment; filename=\"aX-Injected: 1\"", headers.get("content-disposition"));
    EXPECT_FALSE(headers.has("x-injected"));
}

/// A logged-in profile whose path filter is the given expression.
class FilteringProfile : public Util::ProfileAccess {
public:
    explicit FilteringProfile(const std::string& filter) : _filter(filter) {}
    std::string pathFilterRegex() const override { return _filter; }

private:
    std::string _filter;
};

// Neither answer sends the file, so neither may post a completion, although a service is named for
// it.
TEST_F(FileSendingTest, FilteredPathIs403AndAFailureBeforeTheHeadersIs500)
{
    RecordingService done("TestSendRefused");
    startRegistered(done);
    send(folder->file("data.bin"), "", "TestSendRefused");
    // The filter matches the end of the path of data.bin. It must reach the server's threads, as
    // the path is judged there and not in this thread.
    Util::ProfileAccess::install(std::make_shared<FilteringProfile>("data\\.bin$"));
    CurlHeaders refused = curl({});
    // The open parenthesis makes this an invalid expression, so the sender fails while no header
    // is out yet and the status can still become 500.
    Util::ProfileAccess::install(std::make_shared<FilteringProfile>("(unclosed"));
    CurlHeaders failed = curl({});
    const std::string page = readFile(folder->file("body"));
    // Taken out before the checks, since a broken filter left in place would turn the answers of
    // later tests into 500.
    Util::ProfileAccess::install(nullptr);
    done.shutdown();

    EXPECT_EQ(403, refused.status);
    EXPECT_EQ(500, failed.status);
    // "body" still holds the 500 page, as nothing was asked since; the page must be well-formed
    // XML.
    EXPECT_EQ(0, runTool("xmllint", {"--noout", "--nonet", folder->file("body")}).exitCode);
    EXPECT_NE(std::string::npos, page.find("internal error"));
    EXPECT_EQ(1u, done.received().size());  // the registration's marker only
}

// Offset 0 is already the end of an empty file, yet "0-" is answered with 200 and not refused as a
// start at the end is in the larger file.
TEST_F(FileSendingTest, EmptyFile)
{
    writeFile(folder->file("empty"), "");
    send(folder->file("empty"));
    // The span of no bytes goes only with an answer to a request without a range.
    for (const char* range : {"", "0-"}) {
        SCOPED_TRACE(range);
        std::vector<std::string> args;
        if (*range) args = {"-r", range};
        CurlHeaders headers = curl(args);
        EXPECT_EQ(200, headers.status);
        EXPECT_EQ("0", headers.get("content-length"));
        // The last offset is worked out as size - 1, so with no bytes the span reads 0 to -1 of 0.
        EXPECT_EQ(*range ? "" : "bytes 0--1/0", headers.get("content-range"));
    }
}

TEST_F(FileSendingTest, SparseFileOfThreeGigabytes)
{
    const std::string path = folder->file("sparse");
    // 3 GiB is 3221225472 bytes, more than a signed 32-bit number can hold (2147483647), so a size
    // or offset kept in one would show. The file is one hole and takes hardly any disk space.
    ASSERT_EQ(0, runTool("truncate", {"-s", "3G", path}).exitCode);
    writeFile(folder->file("tail"), "");
    send(path);
    // Asks for the headers alone, so the 3 GiB are not carried.
    CurlHeaders head = curl({"-I"});
    EXPECT_EQ(200, head.status);
    EXPECT_EQ("3221225472", head.get("content-length"));

    // Starts past the 32-bit limit and leaves 3221225472 - 3221225000 = 472 bytes, which read as
    // zeros because they lie in the hole.
    CurlHeaders tail = curl({"-r", "3221225000-"});
    EXPECT_EQ(206, tail.status);
    EXPECT_EQ("472", tail.get("content-length"));
    EXPECT_EQ("bytes 3221225000-3221225471/3221225472", tail.get("content-range"));
    EXPECT_EQ(std::string(472, '\0'), readFile(folder->file("body")));
    Poco::File(path).remove();
}

TEST_F(FileSendingTest, SpanLongerThanASendPieceKeepsItsBytesInPlace)
{
    // The plain road hands the file to the kernel in pieces of 16 MiB from the span's start:
    // the random bytes lie across the fifth piece's start, the rest of the file is a hole.
    const std::string path = folder->file("windows");
    const Poco::Int64 start = 100;
    // The fifth piece starts 4 * 16 MiB = 67108864 bytes into the span, at 67108964 in the file.
    // The data begins 12345 bytes before that, at 67096619, so 12345 random bytes end the fourth
    // piece and 987655 begin the fifth. A piece sent from the wrong offset would shift them.
    const Poco::Int64 at = (Poco::Int64(64) << 20) + start - 12345;
    // "seek_bytes" makes dd count the seek in bytes; otherwise it would be a number of 1 MiB
    // blocks.
    ASSERT_EQ(0, runTool("dd", {"if=" + folder->file("data.bin"), "of=" + path, "bs=1M",
                                "oflag=seek_bytes", "seek=" + std::to_string(at), "status=none"})
                     .exitCode);
    send(path);
    CurlHeaders headers = curl({"-r", std::to_string(start) + "-"});
    EXPECT_EQ(206, headers.status);
    EXPECT_EQ(std::to_string(at + SIZE - start), headers.get("content-length"));
    const std::string body = folder->file("body");
    EXPECT_EQ(at + SIZE - start, static_cast<Poco::Int64>(Poco::File(body).getSize()));
    // In the body, places are counted from the span's start: the bytes before the data, at - start
    // = 67096519 of them, must be the hole's zeros.
    EXPECT_EQ(0, runTool("cmp", {"-n", std::to_string(at - start), body, "/dev/zero"}).exitCode);
    // "-i N:0" skips N bytes of the body and none of the data file. Both must then end together,
    // so this also finds extra bytes at the end.
    EXPECT_EQ(
        0, runTool("cmp", {"-i", std::to_string(at - start) + ":0", body, folder->file("data.bin")})
               .exitCode);
    Poco::File(path).remove();
    Poco::File(body).remove();
}

// Of the four answers only the last sends bytes of the file. The 404, 416 and 304 name the same
// service but must post nothing to it.
TEST_F(FileSendingTest, CompletionIsPostedAfterTheBody)
{
    RecordingService done("TestSendDone");
    startRegistered(done);
    send(folder->file("nothing"), "", "TestSendDone");
    EXPECT_EQ(404, curl({}).status);
    send(folder->file("data.bin"), "", "TestSendDone");
    EXPECT_EQ(416, curl({"-r", "2000000-"}).status);
    // Taken from the file itself, as the sender's Last-Modified must be the file's own time.
    const std::string modified = Poco::DateTimeFormatter::format(
        Poco::File(folder->file("data.bin")).getLastModified(), Poco::DateTimeFormat::HTTP_FORMAT);
    EXPECT_EQ(304, curl({"-H", "If-Modified-Since: " + modified}).status);
    EXPECT_EQ(206, curl({"-r", "0-9"}).status);

    // The registration's marker and one notice. The notice is posted after the body, so it may
    // come later than curl's return and has to be waited for.
    ASSERT_TRUE(done.waitCount(2));
    std::vector<RecordingService::Received> got = done.received();
    done.shutdown();
    ASSERT_EQ(2u, got.size());
    // Entry 0 is the registration's marker. The notice names the file that was sent and hands back
    // the token the server's handler passed in.
    Data::MessagePtr message = got[1].message;
    EXPECT_EQ("SEND_FILE_COMPLETE", message->getOperation());
    EXPECT_EQ(folder->file("data.bin"),
              message->getVariantTable()["HTTPRequest"]["FILEPATH"].getString());
    EXPECT_EQ("token-1", message->getVariantTable()["SyncProxyService"]["Token"].getString());
    EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_UI, message->getAuthKey().authSource());
    EXPECT_EQ(Data::AuthKey::AUTH_ROLE_OWNER, message->getAuthKey().authRole());
    EXPECT_EQ(Data::AuthKey::AUTH_LOCATION_LOCAL, message->getAuthKey().authLocation());
}

TEST_F(FileSendingTest, ClientLeavingMidwayStillCompletes)
{
    const std::string path = folder->file("leaving");
    // 1 GiB is far more than the socket buffers hold, so the server is still sending when the
    // client leaves.
    ASSERT_EQ(0, runTool("truncate", {"-s", "1G", path}).exitCode);
    RecordingService done("TestSendLeft");
    startRegistered(done);
    send(path, "", "TestSendLeft");
    {
        // A bare socket, as curl would read the answer to its end. It closes at the end of this
        // block.
        Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", server->port()));
        const std::string request = "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        client.sendBytes(request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        // Waits for the first bytes, so the answer has begun before the connection is dropped.
        EXPECT_GT(client.receiveBytes(buffer, sizeof buffer), 0);
        // Closing with unread data resets the connection.
    }
    // The marker and the notice: a transfer that breaks off is reported like a finished one, so
    // whoever waits for the notice is not left waiting.
    EXPECT_TRUE(done.waitCount(2));
    done.shutdown();
    // The server still answers.
    send(folder->file("data.bin"));
    EXPECT_EQ(206, curl({"-r", "0-9"}).status);
    Poco::File(path).remove();
}

// Over TLS the bytes are encrypted in the process before they reach the socket. The answers must
// still match those over plain HTTP, for one span, the whole file and several spans.
TEST_F(FileSendingTest, OverHttpsTheBytesGoThroughTheStream)
{
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, testPKI().good.key,
                               testPKI().good.cert, "", Poco::Net::Context::VERIFY_NONE);
    const std::string path = folder->file("data.bin");
    // This handler has a fixed path and does not look at `sending`, so send() has no effect on it.
    // It names no completion service.
    TestServer https(
        [&](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        Core::sendFileResponse(request, response, path, "application/test", "", "", "");
        },
        context);
    // Writes to the same "body" and "headers" files as curl(), so bodyIsSlice and readMultipart
    // work on its answers too.
    auto fetch = [&](const std::string& range) {
        Poco::File body(folder->file("body"));
        if (body.exists()) body.remove();
        ToolResult result =
            runTool("curl", {"-s", "--cacert", testPKI().caFile, "-o", folder->file("body"), "-D",
                             folder->file("headers"), "-r", range, https.url("/f")});
        EXPECT_EQ(0, result.exitCode) << result.err;
        return parseCurlHeaders(readFile(folder->file("headers")));
    };
    EXPECT_EQ(206, fetch("654321-").status);
    EXPECT_TRUE(bodyIsSlice(654321, SIZE - 654321));
    EXPECT_EQ(200, fetch("0-").status);
    EXPECT_TRUE(bodyIsSlice(0, SIZE));
    EXPECT_EQ(206, fetch("5-9,100000-100009").status);
    EXPECT_EQ(
        "True multipart/byteranges\n"
        "application/test bytes 5-9/1000000 True\n"
        "application/test bytes 100000-100009/1000000 True\n",
        readMultipart(folder->file("headers"), folder->file("body"), folder->file("data.bin")));
}

TEST(CopyStreamRange, CopiesTheSpanAndRefusesAStartBeyondTheInput)
{
    std::istringstream in(std::string("0123456789"));
    std::ostringstream out;
    // The numbers are a start and an end that is not included, and the result is the position
    // reached: from 3 to 7 copies four bytes and gives 7, not 4.
    EXPECT_EQ(7, Core::copyStreamRange(in, out, 3, 7));
    EXPECT_EQ("3456", out.str());

    std::istringstream shortInput(std::string("0123"));
    std::ostringstream none;
    // Position 6 lies beyond the four bytes of input, which counts as a caller's error and throws.
    EXPECT_THROW(Core::copyStreamRange(shortInput, none, 6, 8), Poco::AssertionViolationException);

    std::istringstream cut(std::string("0123"));
    std::ostringstream rest;
    // An end beyond the input is no error: the copy stops after two bytes, and the result 4 tells
    // the caller that it did not reach 9.
    EXPECT_EQ(4, Core::copyStreamRange(cut, rest, 2, 9));
    EXPECT_EQ("23", rest.str());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

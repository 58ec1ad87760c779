// The checks a request head passes before a handler sees it, the bookkeeping of the head's
// deadline as pure functions, and the watch that shuts connections whose time ran out.
#include "HeadWatch.h"
#include "RequestHead.h"

#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

using Orvane::Core::checkRequestHead;
using Orvane::Core::HeadDeadlines;
using Orvane::Core::HeadWatch;
using Orvane::Core::readContentLength;
using Orvane::Core::streamsBody;

namespace {

/// The status checkRequestHead gives the head "METHOD /x HTTP/1.1" with `fields` (lines
/// "Name: value\r\n"), a body limit of 1000 and a bounded road unless `unbounded`.
int verdict(const std::string& fields, const std::string& method = "POST", bool unbounded = false)
{
    std::istringstream in(method + " /x HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n");
    Poco::Net::HTTPRequest head;
    head.read(in);
    return checkRequestHead(head, 1000, unbounded).status;
}

TEST(RequestHead, ContentLengthIsDecimalDigitsUpToTheLargestSignedLength)
{
    const struct {
        const char* text;
        bool ok;
        Poco::UInt64 value;
    } cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"9223372036854775807", true, 9223372036854775807ull},
        {"9223372036854775808", false, 0},
        {"18446744073709551617", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"5 5", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Poco::UInt64 value = 42;
        EXPECT_EQ(c.ok, readContentLength(c.text, value));
        EXPECT_EQ(c.ok ? c.value : 42u, value);
    }
}

TEST(RequestHead, MalformedFieldsAreRefusedAndWhatHTTPLetsBeIgnoredPasses)
{
    const struct {
        const char* fields;
        int status;
    } cases[] = {
        {"", 0},
        {"Content-Length: 1000\r\n", 0},
        {"Content-Length: 1001\r\n", 413},
        {"Content-Length: 9223372036854775807\r\n", 413},
        {"Content-Length: abc\r\n", 400},
        {"Content-Length: 18446744073709551617\r\n", 400},
        {"Content-Length: -1\r\n", 400},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", 0},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 400},
        {"Content-Length: 5, 5\r\n", 400},
        {"Transfer-Encoding: chunked\r\n", 0},
        {"Transfer-Encoding: Chunked\r\n", 0},
        {"Transfer-Encoding: gzip, chunked\r\n", 501},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 501},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
        {"Destination: http://h/Drive/a%20b\r\n", 0},
        {"Destination: /Drive/b\r\n", 0},
        {"Destination: http://[::1\r\n", 400},
        {"Destination: /a%zz\r\n", 400},
        {"Overwrite: F\r\n", 0},
        {"Overwrite: t\r\n", 0},
        {"Overwrite: yes\r\n", 400},
        {"Depth: infinity\r\n", 0},
        {"Depth: 1\r\n", 0},
        {"Depth: 2\r\n", 400},
        {"Authorization: Basic dXNlcjpwYXNz\r\n", 0},
        {"Authorization: Basic dXNlcjpwYXM=\r\n", 0},
        {"Authorization: Bearer abc.def-ghi\r\n", 0},
        {"Authorization: Basic\r\n", 400},
        {"Authorization: Basic dXNlcjpwYXM\r\n", 400},
        {"Authorization: Basic ***\r\n", 400},
        {"Authorization: Basic a===\r\n", 400},
        {"Authorization: (x) y\r\n", 400},
        // Fields HTTP lets a server ignore when malformed.
        {"Range: bytes=zz-\r\n", 0},
        {"Range: bytes=-99999999999999999999999\r\n", 0},
        {"If-Modified-Since: yesterday\r\n", 0},
        {"Cookie: ;;=;a\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(c.status, verdict(c.fields));
    }
}

TEST(RequestHead, OnlyTheStreamingRoadsTakeBodiesAboveTheLimit)
{
    EXPECT_EQ(0, verdict("Content-Length: 5000000\r\n", "PUT", true));
    EXPECT_EQ(400, verdict("Content-Length: abc\r\n", "PUT", true));
    const struct {
        const char* method;
        const char* target;
        bool streams;
    } cases[] = {
        {"PUT", "/Drive/a", true},
        {"POST", "/upload?x=1", true},
        {"POST", "/app/zuzevorizo/upload", true},
        {"POST", "/app/sync/putfile", true},
        {"POST", "/app/%73ync/putfile", true},
        {"POST", "/app/synced/x", false},
        {"POST", "/core/setprofilesettings", false},
        {"POST", "/dyn/app/page.php", false},
        {"PROPFIND", "/Drive/a", false},
        {"POST", "/app/%zz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(c.streams, streamsBody(c.method, c.target));
    }
}

TEST(RequestHead, TheFirstBytesShowAWholeHeadOrARequestLineTooLong)
{
    using Orvane::Core::HeadProgress;
    const std::string full(20, 'a');
    const struct {
        std::string bytes;
        HeadProgress progress;
    } cases[] = {
        {"", HeadProgress::Partial},
        {"GET / HTTP/1.1", HeadProgress::Partial},
        {"GET / HTTP/1.1\r\nHost: h\r\n", HeadProgress::Partial},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r", HeadProgress::Partial},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", HeadProgress::Complete},
        {"GET / HTTP/1.1\r\n\r\nbody", HeadProgress::Complete},
        {"GET / HTTP/1.1\nHost: h\n\n", HeadProgress::Complete},
        // The request line's length counts without its line end, up to the limit (20).
        {full + "\r\n\r\n", HeadProgress::Complete},
        {full + "a\r\n\r\n", HeadProgress::LineTooLong},
        {full + "a\n", HeadProgress::LineTooLong},
        // Without its line end yet: too long once it is longer than a line and its "\r".
        {full + "\r", HeadProgress::Partial},
        {full + "a", HeadProgress::Partial},
        {full + "aa", HeadProgress::LineTooLong},
        // Only the request line is bounded here; the fields' own limits are the reader's.
        {"GET / x\r\nCookie: " + full + full + "\r\n", HeadProgress::Partial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(static_cast<int>(c.progress),
                  static_cast<int>(Orvane::Core::headProgress(c.bytes.data(), c.bytes.size(), 20)));
    }
}

TEST(HeadDeadlinesTest, ConnectionsRunOutTheirTimeUnlessTheHeadCameFirst)
{
    typedef HeadDeadlines::Clock Clock;
    const Clock::time_point t0 = Clock::now();
    const auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    HeadDeadlines deadlines(std::chrono::milliseconds(100));
    EXPECT_EQ(Clock::time_point::max(), deadlines.next());

    const std::uint64_t early = deadlines.add(5, at(0));
    const std::uint64_t done = deadlines.add(6, at(10));
    const std::uint64_t late = deadlines.add(7, at(50));
    EXPECT_EQ(at(100), deadlines.next());
    EXPECT_TRUE(deadlines.expire(at(99)).empty());
    EXPECT_FALSE(deadlines.remove(done));  // its head came in time

    EXPECT_EQ(std::vector<int>{5}, deadlines.expire(at(100)));
    EXPECT_EQ(at(150), deadlines.next());
    EXPECT_TRUE(deadlines.remove(early));   // its worker learns that it ran out
    EXPECT_FALSE(deadlines.remove(early));  // once

    const std::uint64_t other = deadlines.add(8, at(120));
    EXPECT_EQ((std::vector<int>{7, 8}), deadlines.expire(at(0), true));
    EXPECT_TRUE(deadlines.remove(late));
    EXPECT_TRUE(deadlines.remove(other));
    EXPECT_EQ(Clock::time_point::max(), deadlines.next());
}

TEST(HeadWatchTest, EachConnectionIsShutWhenItsOwnTimeRunsOut)
{
    // The watcher sleeps towards the first deadline and is not woken for connections that run
    // out later: each must still be shut on time, and one that comes after the watcher has
    // gone idle wakes it again; so must a body that falls behind its pace. A shut comes no
    // sooner than its time, and on a loaded machine up to kLate after it; a socket left unshut
    // fails its read after kUnshut instead of holding the test.
    typedef std::chrono::steady_clock Clock;
    const std::chrono::milliseconds limit(100);
    const std::chrono::seconds kLate(5);
    const timeval kUnshut{10, 0};
    Orvane::Core::BodyRules bodies;
    bodies.window = limit;
    HeadWatch watch(limit, bodies);
    int pairs[4][2];
    for (auto& pair : pairs) {
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        ASSERT_EQ(0, ::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &kUnshut, sizeof kUnshut));
    }
    // How long a read of `fd` waits until the watch shuts it (its end of input).
    const auto shutAfter = [](int fd, Clock::time_point from) {
        char byte;
        EXPECT_EQ(0, ::recv(fd, &byte, 1, 0));
        return Clock::now() - from;
    };

    const Clock::time_point first = Clock::now();
    const std::uint64_t a = watch.begin(pairs[0][0]);
    std::this_thread::sleep_for(limit / 2);
    const Clock::time_point later = Clock::now();
    const std::uint64_t b = watch.begin(pairs[1][0]);
    const Clock::duration tookA = shutAfter(pairs[0][0], first);
    EXPECT_GE(tookA, limit);
    EXPECT_LT(tookA, limit + kLate);
    const Clock::duration tookB = shutAfter(pairs[1][0], later);
    EXPECT_GE(tookB, limit);
    EXPECT_LT(tookB, limit + kLate);
    EXPECT_TRUE(watch.end(a));
    EXPECT_TRUE(watch.end(b));

    const Clock::time_point third = Clock::now();
    const std::uint64_t c = watch.begin(pairs[2][0]);
    EXPECT_LT(shutAfter(pairs[2][0], third), limit + kLate);
    EXPECT_TRUE(watch.end(c));

    // Nothing of the body arrives while its reader waits: it falls behind once the window has
    // passed.
    const std::uint64_t d = watch.beginBody(pairs[3][0], Orvane::Core::BodySlot());
    ASSERT_NE(0u, d);
    const Clock::time_point fourth = Clock::now();
    watch.bodyWaits(d);
    const Clock::duration tookD = shutAfter(pairs[3][0], fourth);
    EXPECT_GE(tookD, limit);
    EXPECT_LT(tookD, limit + kLate);
    EXPECT_TRUE(watch.endBody(d));
    for (auto& pair : pairs) {
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

}  // namespace

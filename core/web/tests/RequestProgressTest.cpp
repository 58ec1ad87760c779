// How far a connection's first bytes carry its request: the head read as the HTTP library's
// request reader reads it (checked against that reader itself), and the body gathered with it.
#include "RequestProgress.h"
#include "RequestReaderVerdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

using Core::GatherLimits;
using Core::RequestProgress;
using Core::RequestReaderVerdict;
using Core::requestReaderVerdict;
typedef RequestProgress::Stage Stage;

/// Limits under which only the head decides: no line or head is too long, no body awaited.
GatherLimits headOnly()
{
    GatherLimits limits;
    limits.line = 1u << 30;
    limits.head = 1u << 30;
    limits.body = 0;
    return limits;
}

/// The lengths of `text`'s prefixes to look at: every one of a short text, else a spread of
/// them, the last few, and those around the ends of the pieces in which the reader's line
/// stream delivers a long line (4092 bytes from the line's start).
std::vector<std::size_t> prefixes(const std::string& text)
{
    std::vector<bool> chosen(text.size() + 1, text.size() <= 600);
    for (std::size_t n = 0; n <= text.size(); ++n)
        if (n % 61 == 0 || n + 8 >= text.size()) chosen[n] = true;
    for (std::size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
        const std::size_t end = std::min(text.size(), text.find('\n', line));
        for (std::size_t piece = line + 4092; piece <= end + 4; piece += 4092)
            for (std::size_t n = piece - 4; n <= std::min(text.size(), piece + 4); ++n)
                chosen[n] = true;
        if (end == text.size()) break;
    }
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= text.size(); ++n)
        if (chosen[n]) out.push_back(n);
    return out;
}

TEST(RequestProgress, TakesTheHeadWhereTheRequestReaderTakesItAndWaitsWhereItWaits)
{
    std::string fields;
    for (int i = 0; i < 100; ++i) fields += "F" + std::to_string(i) + ": v\r\n";
    const std::string cases[] = {
        "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET / HTTP/1.1\nA: b\n\nbody",
        "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        // Blank lines before the request line: one of two bytes ends the reader's input.
        "\n\nGET / HTTP/1.1\r\n\r\n",
        "\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        // The request line's words across lines: blank lines there do not end the head.
        "GET\n\n/ HTTP/1.1\n\n",
        "GET\r\n/\r\nHTTP/1.1\r\n\r\n",
        "G\nET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1 and more words\r\nA: b\r\n\r\n",
        // A field line of one byte and its "\n" ends the head there.
        "GET / HTTP/1.1\r\nX\nContent-Length: 3\r\n\r\nabc",
        // A line that begins with "\r" ends the fields; the reader reads on to its "\n".
        "GET / HTTP/1.1\r\nContent-Length: 3\r\n\rX\r\nabc",
        // Folded values, lines without a colon, a lone "\r".
        "POST / HTTP/1.1\r\nContent-Length:\r\n 3\r\n\r\nabc",
        "POST / HTTP/1.1\r\nContent-Length: 2\r\n\t\r\n\r\nxy",
        "POST / HTTP/1.1\r\nhello\r\nContent-Length: 3\r\n\r\nabc",
        "POST / HTTP/1.1\r\nA: b\rc\r\n\r\n",
        "POST / HTTP/1.1\r\nA\r\n\r\n",
        "POST / HTTP/1.1\r\n: v\r\n\r\n",
        // Words and fields at and past the reader's bounds.
        std::string(32, 'M') + " / HTTP/1.1\r\n\r\n",
        std::string(33, 'M') + " / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.10\r\n\r\n",
        "GET / HTTP/1.1\r\n" + fields + "\r\n",
        "GET / HTTP/1.1\r\n" + fields + "Z: y\r\n\r\n",
        "GET / HTTP/1.1\r\n" + std::string(255, 'n') + "\r\n\r\n",
        "GET / HTTP/1.1\r\n" + std::string(256, 'n') + ": v\r\n\r\n",
        // Lines longer than the pieces the reader's line stream delivers.
        "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
        "GET /" + std::string(16383, 'a') + " HTTP/1.1\r\n\r\n",
        "GET /" + std::string(16384, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nA: " + std::string(8192, 'v') + "\r\n\r\n",
        "GET / HTTP/1.1\r\nA: " + std::string(8193, 'v') + "\r\n\r\n",
        "GET / HTTP/1.1\r\nA: " + std::string(8000, 'v') + "\r\n " + std::string(300, 'w') +
            "\r\n\r\n",
        "GET / HTTP/1.1\r\nA: " + std::string(4089, 'v') + "\n\r\n",
        // A byte 0xFF, which the reader's session takes for the end of its input: it ends a
        // piece of a line without being part of it, and alone it gives the reader an end.
        "\xffGET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\xff\r\n\r\n",
        "GET / HTTP/1.1 \xff\r\nA: b\r\n\r\n",
        "GET /\xff HTTP/1.1\r\nA: b\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\xff\r\n\r\n",
        "GET / HTTP/1.1\r\n\xff"
        "A: b\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\r\n\xff\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\r\n\r\xff\n",
        "GET / HTTP/1.1\r\n" + std::string(255, 'n') + "\xffX\nB: partial",
        // An end met in the request line's own reads: the reader reads no more of the line
        // that ends the fields.
        "GET / HTTP/1.1 \xff\xffjunk\r\nA: b\r\n\rX\xffYZ",
        "GET / HTTP/1.1 \xffjunk\r\nA: b\r\n\rX\xffYZ",
        // Too long before their line ends: refused once the piece that shows it is whole.
        "GET /" + std::string(25000, 'a'),
        "GET / HTTP/1.1\r\nA: " + std::string(12000, 'v'),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 60));
        // One reading, fed a longer prefix at a time.
        RequestProgress progress(headOnly());
        for (const std::size_t n : prefixes(bytes)) {
            SCOPED_TRACE(n);
            const std::string prefix = bytes.substr(0, n);
            const RequestReaderVerdict reader = requestReaderVerdict(prefix);
            const Stage stage = progress.read(prefix.data(), prefix.size());
            ASSERT_EQ(reader.waits, stage == Stage::Head);
            if (!reader.waits) {
                ASSERT_EQ(reader.head, progress.headBytes());
            }
        }
    }
}

/// A request of `fields` and `body` to `target`.
std::string post(const std::string& fields, const std::string& body = "",
                 const std::string& target = "/p2p")
{
    return "POST " + target + " HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n" + body;
}

TEST(RequestProgress, GathersABodyUpToTheGatheredSizeWithItsHeadAndNotALargerOrBrokenOne)
{
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string small(1000, 'b');
    const struct {
        const char* what;
        std::string bytes;
        Stage stage;
    } cases[] =
        {
            {"no body announced", "GET / HTTP/1.1\r\n\r\n", Stage::Ready},
            {"a post without a length", post(""), Stage::Ready},
            {"a length, part of the body", post("Content-Length: 1000\r\n", small.substr(1)),
             Stage::Body},
            {"a length, the whole body", post("Content-Length: 1000\r\n", small), Stage::Ready},
            {"the gathered size", post("Content-Length: 2000\r\n", "b", "/upload"), Stage::Body},
            {"above it", post("Content-Length: 2001\r\n", "b", "/upload"), Stage::Ready},
            {"above the body limit, on a road that does not stream",
             post("Content-Length: 1500\r\n", "b", "/core/x"), Stage::Ready},
            {"above it, on the upload road", post("Content-Length: 1500\r\n", "b", "/upload"),
             Stage::Body},
            {"a malformed length", post("Content-Length: 1x\r\n", "b"), Stage::Ready},
            {"a head the server refuses", post("Content-Length: 5\r\nDepth: 7\r\n", "b"),
             Stage::Ready},
            {"a chunk, part of it", post(chunked, "5\r\nhel"), Stage::Body},
            // Leave to send a body whose size nothing tells is given by the handler that reads
            // it, not the gate.
            {"chunks asking for leave", post(chunked + "Expect: 100-continue\r\n"), Stage::Ready},
            {"a chunk without the last", post(chunked, "5\r\nhello\r\n"), Stage::Body},
            {"the last chunk, not its empty line", post(chunked, "5\r\nhello\r\n0\r\n"),
             Stage::Body},
            {"the whole body", post(chunked, "5\r\nhello\r\n0\r\n\r\n"), Stage::Ready},
            {"with extensions and a trailer", post(chunked, "5;a=b\r\nhello\r\n0\r\nT: v\r\n\r\n"),
             Stage::Ready},
            {"a trailer line, not the empty line", post(chunked, "0\r\nT: v\r\n"), Stage::Body},
            {"a size that is not one", post(chunked, "zz\r\n"), Stage::Ready},
            {"data longer than its size", post(chunked, "2\r\nabc"), Stage::Ready},
            {"a bare line feed", post(chunked, "2\nab"), Stage::Ready},
            // With its size line, the line end after it and a last chunk: 2001 bytes, and 2000.
            {"a chunk that cannot end within the size", post(chunked, "7c5\r\nb"), Stage::Ready},
            {"one that can", post(chunked, "7c4\r\nb"), Stage::Body},
            {"chunks past the size",
             post(
                 chunked,
                 [] {
        std::string many;
        for (int i = 0; i < 400; ++i) many += "1\r\nb\r\n";
        return many;
                 }()),
             Stage::Ready},
            {"a request line too long", "GET /" + std::string(3000, 'a'), Stage::Ready},
            {"a head not whole after the head size",
             "GET / HTTP/1.1\r\nA: " + std::string(6000, 'v'), Stage::Ready},
            {"a whole head longer than it",
             "GET / HTTP/1.1\r\nA: " + std::string(4000, 'v') + "\r\nB: " + std::string(2000, 'v') +
                 "\r\n\r\n",
             Stage::Ready},
    };
    GatherLimits limits;
    limits.line = 2048;
    limits.head = 5000;
    limits.body = 2000;
    limits.bodyLimit = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestProgress whole(limits);
        EXPECT_EQ(static_cast<int>(c.stage),
                  static_cast<int>(whole.read(c.bytes.data(), c.bytes.size())));
        // The same, read a byte more at a time, and never looked at before it holds what the
        // last read said was needed.
        RequestProgress trickled(limits);
        Stage stage = Stage::Head;
        for (std::size_t n = 1; n <= c.bytes.size() && stage != Stage::Ready; ++n)
            if (n >= trickled.needed()) stage = trickled.read(c.bytes.data(), n);
        EXPECT_EQ(static_cast<int>(c.stage), static_cast<int>(stage));
    }
}

TEST(RequestProgress, SaysWhenTheHeadIsLongerThanTheHeadSizeAndOnlyThen)
{
    GatherLimits limits;
    limits.line = 2048;
    limits.head = 5000;
    limits.body = 2000;
    limits.bodyLimit = 1000;
    // A whole head of `size` bytes, and the first `size` bytes of one that goes on.
    const auto head = [](std::size_t size) {
        std::string text = "GET / HTTP/1.1\r\nA: ";
        return text + std::string(size - text.size() - 4, 'v') + "\r\n\r\n";
    };
    const auto unended = [](std::size_t size) {
        std::string text = "GET / HTTP/1.1\r\nA: " + std::string(3000, 'v') + "\r\nB: ";
        return text + std::string(size - text.size(), 'v');
    };
    const struct {
        const char* what;
        std::string bytes;
        Stage stage;
        bool tooLong;
    } cases[] = {
        {"a whole head of the head size", head(5000), Stage::Ready, false},
        {"with a body", head(5000) + "x", Stage::Ready, false},
        {"a byte longer", head(5001), Stage::Ready, true},
        {"one not whole a byte short of the size", unended(4999), Stage::Head, false},
        {"one not whole at the size", unended(5000), Stage::Ready, true},
        {"one not whole past the size", unended(9000), Stage::Ready, true},
        {"a request line too long", "GET /" + std::string(6000, 'a'), Stage::Ready, false},
        {"a head the reader refuses", "GET / HTTP/1.1\r\n" + std::string(300, 'n') + ": v\r\n",
         Stage::Ready, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestProgress whole(limits);
        EXPECT_EQ(static_cast<int>(c.stage),
                  static_cast<int>(whole.read(c.bytes.data(), c.bytes.size())));
        EXPECT_EQ(c.tooLong, whole.headTooLong());
        // Read a byte more at a time, as the gate reads a trickled head.
        RequestProgress trickled(limits);
        for (std::size_t n = 1; n <= c.bytes.size() && trickled.stage() != Stage::Ready; ++n)
            if (n >= trickled.needed()) trickled.read(c.bytes.data(), n);
        EXPECT_EQ(static_cast<int>(c.stage), static_cast<int>(trickled.stage()));
        EXPECT_EQ(c.tooLong, trickled.headTooLong());
    }
}

TEST(RequestProgress, AwaitsABodyFromTheHeadsEndForWhatItAnnouncesAndSaysWhenItAsksForLeave)
{
    GatherLimits limits;
    limits.bodyLimit = 1u << 20;
    const std::string head = post("Content-Length: 10\r\nExpect: 100-continue\r\n");
    RequestProgress progress(limits);
    ASSERT_EQ(static_cast<int>(Stage::Body),
              static_cast<int>(progress.read(head.data(), head.size())));
    EXPECT_EQ(head.size(), progress.headBytes());
    EXPECT_EQ(head.size() + 10, progress.needed());
    EXPECT_TRUE(progress.expectsContinue());
    const std::string whole = head + "0123456789";
    EXPECT_EQ(static_cast<int>(Stage::Ready),
              static_cast<int>(progress.read(whole.data(), whole.size())));

    const std::string plain = post("Content-Length: 10\r\n");
    RequestProgress other(limits);
    other.read(plain.data(), plain.size());
    EXPECT_FALSE(other.expectsContinue());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

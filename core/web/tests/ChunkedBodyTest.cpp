// The strict chunk reader over bytes the test hands out a few at a time, as a connection
// would: whole bodies, malformed framing, and bodies cut short at every kind of place.
#include "ChunkedBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <memory>
#include <string>

namespace Orvane {
namespace Test {
namespace {

using Core::BadChunkedBody;
using Core::ChunkedBody;

/// Hands out `bytes` at most `step` at a time, then the end of the input; remembers how far
/// it was read.
class SteppedSource : public ChunkedBody::Source {
public:
    SteppedSource(std::string bytes, int step, std::size_t* taken)
        : _bytes(std::move(bytes)), _step(step), _taken(taken)
    {
    }
    int read(char* to, int most) override
    {
        const std::size_t n = std::min({_bytes.size() - *_taken, static_cast<std::size_t>(most),
                                        static_cast<std::size_t>(_step)});
        std::copy_n(_bytes.data() + *_taken, n, to);
        *_taken += n;
        return static_cast<int>(n);
    }

private:
    const std::string _bytes;
    const int _step;
    std::size_t* _taken;
};

struct ChunkedReading {
    std::string data;
    bool threw = false;
    int told = 0;           ///< how often the end was told
    std::size_t taken = 0;  ///< input bytes read
};

/// Reads `bytes` as a chunked body through an istream, `step` input bytes at a time.
ChunkedReading readChunked(const std::string& bytes, int step)
{
    ChunkedReading r;
    ChunkedBody body(std::unique_ptr<ChunkedBody::Source>(new SteppedSource(bytes, step, &r.taken)),
                     [&r] { ++r.told; });
    try {
        char block[7];
        std::streamsize n;
        while ((n = body.readArrived(block, sizeof block)) > 0)
            r.data.append(block, static_cast<std::size_t>(n));
        // Asked again at its end: the end again, told once.
        EXPECT_EQ(0, body.readArrived(block, sizeof block));
    } catch (const BadChunkedBody&) {
        r.threw = true;
    }
    return r;
}

TEST(ChunkedBodyTest, AWholeBodyGivesItsDataAndEndsAtItsLastChunkAndTrailer)
{
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    const struct {
        const char* name;
        std::string body;
        std::string data;
    } cases[] = {
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"upper and lower hex, leading zeros",
         "00A\r\n0123456789\r\n0b\r\nabcdefghijk\r\n000\r\n\r\n", "0123456789abcdefghijk"},
        {"extensions", "3;name=value\r\nabc\r\n2 ; x=\"q\"\r\nde\r\n0;last\r\n\r\n", "abcde"},
        {"a trailer", "2\r\nhi\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n", "hi"},
        {"data holding line ends", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
        {"no data", "0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        for (int step : {1, 3, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            const ChunkedReading r = readChunked(c.body + next, step);
            EXPECT_FALSE(r.threw);
            EXPECT_EQ(c.data, r.data);
            EXPECT_EQ(1, r.told);
            // The next request on the connection is left where it is.
            EXPECT_EQ(c.body.size(), r.taken);
        }
    }
}

TEST(ChunkedBodyTest, MalformedFramingAndBodiesCutShortThrowAndNeverEnd)
{
    const std::string longLine(Core::kMaxChunkLine, '0');
    const std::string longTrailer = "X: " + std::string(Core::kMaxChunkTrailer, 'v') + "\r\n";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty input", ""},
        {"cut inside a size line", "5\r\nhello\r\n1"},
        {"cut after a size line", "5\r\n"},
        {"cut inside a chunk", "5\r\nhel"},
        {"cut before a chunk's line end", "5\r\nhello"},
        {"cut at a chunk boundary", "5\r\nhello\r\n"},
        {"cut after the last chunk's line", "5\r\nhello\r\n0\r\n"},
        {"cut inside the trailer", "0\r\nX: 1\r\n"},
        {"no digits", "\r\n\r\n"},
        {"a sign", "+5\r\nhello\r\n0\r\n\r\n"},
        {"not hexadecimal", "5g\r\nhello\r\n0\r\n\r\n"},
        {"a bare line feed after the size", "5\nhello\r\n0\r\n\r\n"},
        {"a space inside the size", "1 2\r\n"},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n"},
        {"data without its line end", "2\r\nab\n0\r\n\r\n"},
        {"a control byte in an extension", "2;a\x01\r\nab\r\n0\r\n\r\n"},
        {"a size that overflows", "8000000000000000\r\n"},
        {"a size line too long", longLine + "1\r\nx\r\n0\r\n\r\n"},
        {"a trailer too long", "0\r\n" + longTrailer + "\r\n"},
        {"a bare line feed in the trailer", "0\r\nX: 1\n\r\n"},
    };
    for (const auto& c : cases) {
        for (int step : {1, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            const ChunkedReading r = readChunked(c.body, step);
            EXPECT_TRUE(r.threw);
            EXPECT_EQ(0, r.told);
        }
    }
    // The largest size that fits is read as a size; only its data is missing.
    EXPECT_TRUE(readChunked("7fffffffffffffff\r\nabc", 1).threw);
    EXPECT_EQ("abc", readChunked("7fffffffffffffff\r\nabc", 1).data);
}

TEST(ChunkedBodyTest, AnIstreamReadsTheDataAndFailsOnACutBody)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        std::size_t taken = 0;
        const std::string bytes = cut ? "3\r\nabc\r\n2\r\nd" : "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
        ChunkedBody body(std::unique_ptr<ChunkedBody::Source>(new SteppedSource(bytes, 2, &taken)));
        std::istream in(&body);
        std::string data;
        char c;
        while (in.get(c)) data += c;
        // The stream's reader sees a failed stream, not a quiet end, for a cut body.
        EXPECT_EQ(cut, in.bad());
        EXPECT_EQ(cut ? "abcd" : "abcde", data);
        EXPECT_EQ(!cut, body.ended());
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

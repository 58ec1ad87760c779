// What is left of a request body dropped after its answer: its end found in the client's bytes
// however they are split, from where a reader left the body, and never in a body that cannot
// be followed.
#include "BodyRest.h"
#include "ChunkedBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace Orvane {
namespace Test {
namespace {

using Core::BodyRest;
using Core::ChunkFraming;

/// Where the bytes end `rest`: the count taken when take() first said so, split into pieces of
/// `step` bytes (the end lies in the last piece); std::string::npos when they never do.
std::size_t endOf(BodyRest rest, const std::string& bytes, std::size_t step)
{
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        if (rest.take(bytes.data() + at, n)) return at + n;
    }
    return std::string::npos;
}

TEST(BodyRest, EndsWhereTheAnnouncedBodyEndsHoweverItsBytesAreSplit)
{
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    const struct {
        const char* what;
        BodyRest rest;
        std::string bytes;
        std::size_t end;  // bytes up to the body's end; npos: it never ends
    } cases[] = {
        {"the rest of a length", BodyRest::ofLength(10), std::string(10, 'b') + next, 10},
        {"a length not all come", BodyRest::ofLength(10), std::string(9, 'b'), std::string::npos},
        {"chunks", BodyRest::ofChunks(ChunkFraming()),
         "5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n" + next, 27},
        {"chunks with a trailer", BodyRest::ofChunks(ChunkFraming()),
         "2\r\nhi\r\n0\r\nX-Sum: 1\r\n\r\n" + next, 22},
        {"chunks before their last", BodyRest::ofChunks(ChunkFraming()), "5\r\nhello\r\n0\r\n",
         std::string::npos},
        // Framing that breaks: where the body ends can no longer be told.
        {"a size that is not one", BodyRest::ofChunks(ChunkFraming()), "zz\r\n0\r\n\r\n",
         std::string::npos},
        {"data longer than its size", BodyRest::ofChunks(ChunkFraming()), "2\r\nabc\r\n0\r\n\r\n",
         std::string::npos},
        {"a body nothing tells the end of", BodyRest(), std::string(100, 'b'), std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
            SCOPED_TRACE(step);
            const std::size_t end = endOf(c.rest, c.bytes, step);
            if (c.end == std::string::npos) {
                EXPECT_EQ(std::string::npos, end);
            } else {
                // The piece that ends it holds the body's last byte.
                ASSERT_NE(std::string::npos, end);
                EXPECT_GE(end, c.end);
                EXPECT_LT(end - std::min(step, end), c.end);
            }
        }
    }
}

TEST(BodyRest, AnEndedOneStaysEndedAndTellsWhatIsKnownBeforeItsBytes)
{
    BodyRest none = BodyRest::ofLength(0);
    EXPECT_TRUE(none.ended());
    EXPECT_TRUE(none.take("x", 1));
    EXPECT_TRUE(none.endsWithin(0));

    BodyRest length = BodyRest::ofLength(10);
    EXPECT_TRUE(length.known());
    EXPECT_TRUE(length.endsWithin(10));
    EXPECT_FALSE(length.endsWithin(9));
    EXPECT_FALSE(length.take("12345", 5));
    EXPECT_TRUE(length.endsWithin(5));
    EXPECT_TRUE(length.take("12345", 5));
    EXPECT_TRUE(length.ended());
    EXPECT_TRUE(length.take("more", 4));

    // Chunks and an unknown amount cannot be told to end before their bytes are seen.
    EXPECT_FALSE(BodyRest::ofChunks(ChunkFraming()).endsWithin(1000));
    EXPECT_TRUE(BodyRest::ofChunks(ChunkFraming()).known());
    EXPECT_FALSE(BodyRest().endsWithin(1000));
    EXPECT_FALSE(BodyRest().known());

    BodyRest broken = BodyRest::ofChunks(ChunkFraming());
    EXPECT_FALSE(broken.take("zz", 2));
    EXPECT_FALSE(broken.known());
}

/// Hands out `bytes` a few at a time, as a connection would.
class Bytes : public Core::ChunkedBody::Source {
public:
    explicit Bytes(const std::string& bytes) : _bytes(bytes) {}
    int read(char* to, int most) override
    {
        const std::size_t n =
            std::min<std::size_t>({_bytes.size() - _at, 3u, static_cast<std::size_t>(most)});
        std::copy_n(_bytes.data() + _at, n, to);
        _at += n;
        return static_cast<int>(n);
    }
    std::size_t at() const { return _at; }

private:
    const std::string _bytes;
    std::size_t _at = 0;
};

TEST(BodyRest, ChunksGoOnFromWhereTheirReaderLeftThem)
{
    const std::string body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    for (std::size_t read = 1; read < 11; ++read) {
        SCOPED_TRACE(read);
        auto* source = new Bytes(body);
        Core::ChunkedBody reader{std::unique_ptr<Core::ChunkedBody::Source>(source)};
        // The reader takes `read` bytes of data, maybe in the middle of a chunk.
        std::string data(read, '\0');
        std::size_t got = 0;
        while (got < read) {
            const std::streamsize n =
                reader.readArrived(&data[got], static_cast<std::streamsize>(read - got));
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        const std::string left = body.substr(source->at());
        EXPECT_EQ(left.size(), endOf(BodyRest::ofChunks(reader.framing()), left + "GET", 1));
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

// What a "Range" header asks of an encoded audio stream.
#include "SongRange.h"

#include <gtest/gtest.h>

#include <limits>

namespace Orvane {
namespace Test {
namespace {

TEST(SongRangeTest, ReadsTheStartAndTheLimitUpToTheFirstPartThatIsNoNumber)
{
    struct Case {
        std::string value;
        Poco::Int64 start, limit, limitAlone;
    };
    const Poco::Int64 max = std::numeric_limits<Poco::Int64>::max();
    const std::vector<Case> cases = {
        {"bytes=0-1", 0, 2, 2},
        {"bytes=0-4999", 0, 5000, 5000},
        {"bytes=0-", 0, -1, -1},
        {"bytes=100-", 100, -1, -1},
        {"bytes = 100 - 199", 100, 200, 200},
        {"bytes=x-5", 0, -1, 6},
        {"bytes-5", 0, -1, 6},
        {"bytes=0-x", 0, -1, -1},
        // The last N bytes of a stream of unknown length: the whole stream.
        {"bytes=-500", 0, -1, -1},
        {"bytes= -500", 0, -1, -1},
        {"bytes=0-9223372036854775807", 0, max, max},
        {"", 0, -1, -1},
        {"---", 0, -1, -1},
        // Another unit than bytes asks for nothing: the whole stream.
        {"items=0-1", 0, -1, -1},
        {"items=5-9", 0, -1, -1},
        {" BYTES =5-9", 5, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Core::SongRange range = Core::readSongRange(c.value);
        EXPECT_EQ(c.start, range.start);
        EXPECT_EQ(c.limit, range.limit);
        EXPECT_EQ(c.limitAlone, Core::readSongLimit(c.value));
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

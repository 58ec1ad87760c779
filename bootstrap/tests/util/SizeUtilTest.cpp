/*
 * Checks how a byte count becomes text in units of 1024, from B up to GB.
 */
#include "orvane/util/SizeUtil.h"

#include <gtest/gtest.h>

using Orvane::Util::readableFileSize;

TEST(SizeUtilTest, PicksTheUnitAndPrecision)
{
    // The unit is chosen before rounding: 1048575 is 1023.999 KB and prints as 1024 KB, not 1 MB.
    // Plain bytes ignore the precision, and negative sizes print as 0 B.
    const struct {
        Poco::Int64 size;
        int precision;
        std::string expected;
    } cases[] = {
        {0, 2, "0 B"},
        {-5, 0, "0 B"},
        {1, 3, "1 B"},
        {1023, 0, "1023 B"},
        {1024, 1, "1.0 KB"},
        {1536, 2, "1.50 KB"},
        {1535, 0, "1 KB"},
        {1536, 0, "2 KB"},
        {1048575, 0, "1024 KB"},
        {1048576, 0, "1 MB"},
        {524288000, 2, "500.00 MB"},
        {1073741823, 1, "1024.0 MB"},
        {1073741824, 0, "1 GB"},
        {5000000000LL, 2, "4.66 GB"},
        {4398046511104LL, 0, "4096 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, readableFileSize(c.size, c.precision)) << c.size;
}

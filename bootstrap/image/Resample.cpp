/*
 * Scales a true colour picture by averaging the source area under each target pixel. The work is
 * split by axis: spans() lists the source pixels that each target column or row overlaps, and
 * resampleArea() combines one column list with one row list per target pixel.
 */
#include "image/Resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

/// The source pixels one target pixel covers along one axis, with their weights.
struct Span {
    int first = 0;
    std::vector<double> weights;
};

// Weights are overlap lengths in source pixels. With targetSize 2, sourceExtent 2.5 and sourceSize
// 3 the step is 1.25: target 0 takes pixels 0 and 1 with weights 1 and 0.25, target 1 takes pixels
// 1 and 2 with 0.75 and 0.5.
std::vector<Span> spans(int targetSize, double sourceExtent, int sourceSize)
{
    std::vector<Span> result(static_cast<std::size_t>(targetSize));
    const double step = sourceExtent / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double from = t * step;
        const double to = std::min((t + 1) * step, static_cast<double>(sourceSize));
        Span& span = result[static_cast<std::size_t>(t)];
        span.first = std::min(static_cast<int>(std::floor(from)), sourceSize - 1);
        for (int s = span.first; s < sourceSize && s < to; ++s) {
            const double covered = std::min(to, s + 1.0) - std::max(from, static_cast<double>(s));
            span.weights.push_back(covered > 0 ? covered : 0);
        }
        // A zero extent makes `to` 0, so the loop takes no pixel; a weight of 1 keeps the divisor
        // in resampleArea() above zero.
        if (span.weights.empty()) span.weights.push_back(1);
    }
    return result;
}

}  // namespace

void resampleArea(gdImagePtr target, gdImagePtr source, double sourceWidth, double sourceHeight)
{
    const std::vector<Span> columns = spans(gdImageSX(target), sourceWidth, gdImageSX(source));
    const std::vector<Span> rows = spans(gdImageSY(target), sourceHeight, gdImageSY(source));
    for (int y = 0; y < gdImageSY(target); ++y) {
        const Span& row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < gdImageSX(target); ++x) {
            const Span& column = columns[static_cast<std::size_t>(x)];
            double red = 0, green = 0, blue = 0, total = 0;
            for (std::size_t j = 0; j < row.weights.size(); ++j) {
                const int* line = source->tpixels[row.first + static_cast<int>(j)];
                for (std::size_t i = 0; i < column.weights.size(); ++i) {
                    const double weight = row.weights[j] * column.weights[i];
                    const int p = line[column.first + static_cast<int>(i)];
                    red += gdTrueColorGetRed(p) * weight;
                    green += gdTrueColorGetGreen(p) * weight;
                    blue += gdTrueColorGetBlue(p) * weight;
                    // The weights need not add up to 1, so their sum is the divisor that turns the
                    // colour sums into means.
                    total += weight;
                }
            }
            // Rounded to the nearest step, as libgd does.
            target->tpixels[y][x] = gdTrueColor(static_cast<int>(red / total + 0.5),
                                                static_cast<int>(green / total + 0.5),
                                                static_cast<int>(blue / total + 0.5));
        }
    }
}

}  // namespace Data
}  // namespace Orvane

#include "FileAnswerPlan.h"

#include "ByteRanges.h"

#include <algorithm>

namespace Orvane {
namespace Core {

const char* const kByteRangesBoundary = "24465ORVANE24465";

namespace {

/// A range met with the file: where it starts and ends (inclusive, the end cut to the file).
struct Placed {
    bool startKnown = false;  ///< the range names a start (or is a suffix)
    bool beyond = false;      ///< it starts at or past the end, or is a suffix of no bytes
    FileSpan span;
};

Placed place(const ByteRange& range, Poco::Int64 size)
{
    Placed placed;
    if (range.suffix) {
        // A suffix whose length does not read asks for nothing in particular: the whole file.
        placed.span = FileSpan{0, size - 1};
        if (!range.readable) return placed;
        placed.startKnown = true;
        placed.beyond = range.last == 0;
        placed.span.first = std::max<Poco::Int64>(0, size - range.last);
        placed.span.last = size - 1;
        return placed;
    }
    placed.startKnown = range.first != -1;
    // A start at the very end names no byte either: no span of it can be sent or written as a
    // "Content-Range". An empty file is sent whole for "0-", as for no range.
    placed.beyond = range.first > size || (range.first == size && size > 0);
    placed.span.first = range.first == -1 ? 0 : range.first;
    placed.span.last = range.last == -1 || range.last >= size ? size - 1 : range.last;
    return placed;
}

FileAnswerPlan refused(int status, Poco::Int64 size)
{
    FileAnswerPlan plan;
    plan.status = status;
    if (status == 416) {
        plan.contentLength = 0;
        plan.contentRange = "bytes */" + std::to_string(size);
    }
    return plan;
}

/// The span the answer sends, or the whole file when the header asks nothing that can be sent
/// as it is written.
FileSpan wanted(const ByteRanges& ranges, const std::vector<Placed>& placed, Poco::Int64 size)
{
    const FileSpan whole{0, size - 1};
    if (placed.empty()) return whole;
    if (!ranges.multi()) return placed.front().span;
    FileSpan all{size, -1};
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const FileSpan& span = placed[i].span;
        // Every part must read and start inside the file.
        if (!ranges.ranges[i].readable || span.first >= size) return whole;
        all.first = std::min(all.first, span.first);
        all.last = std::max(all.last, span.last);
    }
    return all;
}

}  // namespace

FileAnswerPlan planFileAnswer(const FileAsk& ask)
{
    if (ask.hasModifiedSince && ask.modifiedSince == ask.lastModified)
        return refused(304, ask.size);

    ByteRanges ranges;
    if (ask.hasRange) ranges = parseByteRanges(ask.range);
    std::vector<Placed> placed;
    for (const ByteRange& range : ranges.ranges) placed.push_back(place(range, ask.size));

    // A resumed download must not get the file from its start again.
    const bool anyStart =
        std::any_of(placed.begin(), placed.end(), [](const Placed& p) { return p.startKnown; });
    const bool allBeyond = std::all_of(placed.begin(), placed.end(),
                                       [](const Placed& p) { return !p.startKnown || p.beyond; });
    if (anyStart && allBeyond) return refused(416, ask.size);

    const FileSpan span = wanted(ranges, placed, ask.size);
    FileAnswerPlan plan;
    plan.fileHeaders = true;
    plan.contentType = ask.contentType;
    if (span.last - span.first + 1 == ask.size) {
        plan.status = 200;
        plan.contentLength = ask.size;
        // The whole file answers a request without a range with its span; one that asked for a
        // range and gets the whole file is given no span, which a client could take for the
        // part it asked for.
        if (!ask.hasRange) plan.contentRange = contentRangeText(span, ask.size);
        plan.spans.push_back(span);
    } else if (ranges.multi()) {
        plan.status = 206;
        plan.multipart = true;
        plan.contentType = std::string("multipart/byteranges; boundary=") + kByteRangesBoundary;
        for (const Placed& p : placed) plan.spans.push_back(p.span);
    } else {
        plan.status = 206;
        plan.contentLength = span.last - span.first + 1;
        plan.contentRange = contentRangeText(span, ask.size);
        plan.spans.push_back(span);
    }
    if (ask.method != "GET") plan.spans.clear();
    return plan;
}

std::string contentRangeText(const FileSpan& span, Poco::Int64 size)
{
    return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
           std::to_string(size);
}

}  // namespace Core
}  // namespace Orvane

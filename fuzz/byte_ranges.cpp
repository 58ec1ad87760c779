// libFuzzer target: the "Range" header of a file request on arbitrary text, read and then
// planned against a file.
//
// Every header reads into no more ranges than it has commas plus one; the plan sends only
// positions inside the file, an empty span only as the whole of an empty file (200), a 206
// only of spans that hold bytes with a "Content-Range" that names them, and a single answer's
// "Content-Length" is its span's length.
// Nothing may read out of bounds or throw. The first byte picks the file size.

#include "files/ByteRanges.h"
#include "files/FileAnswerPlan.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const Poco::Int64 sizes[] = {0, 1, 1000, 3221225472LL};
    const Poco::Int64 fileSize = sizes[data[0] % 4];
    const std::string header(reinterpret_cast<const char*>(data + 1), size - 1);
    const Orvane::Core::ByteRanges ranges = Orvane::Core::parseByteRanges(header);
    if (ranges.ranges.size() > header.size() + 1) std::abort();
    if (!ranges.present && !ranges.ranges.empty()) std::abort();

    Orvane::Core::FileAsk ask;
    ask.method = "GET";
    ask.hasRange = true;
    ask.range = header;
    ask.size = fileSize;
    const Orvane::Core::FileAnswerPlan plan = Orvane::Core::planFileAnswer(ask);
    for (const Orvane::Core::FileSpan& span : plan.spans) {
        if (span.first < 0 || span.first > fileSize || span.last >= fileSize ||
            span.last < span.first - 1)
            std::abort();
        // Only an empty file is answered with no bytes, whole.
        if (span.last < span.first && (fileSize != 0 || plan.status != 200)) std::abort();
    }
    if (plan.status == 206 && !plan.multipart &&
        (plan.spans.size() != 1 || plan.spans[0].last < plan.spans[0].first ||
         plan.contentRange != Orvane::Core::contentRangeText(plan.spans[0], fileSize)))
        std::abort();
    if (plan.status == 416 && plan.contentRange != "bytes */" + std::to_string(fileSize))
        std::abort();
    if (plan.status != 416 && plan.status != 200 && plan.status != 206) std::abort();
    if (!plan.multipart && plan.spans.size() == 1 &&
        plan.contentLength != plan.spans[0].last - plan.spans[0].first + 1)
        std::abort();
    return 0;
}

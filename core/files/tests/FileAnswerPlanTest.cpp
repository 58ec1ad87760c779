// The file answer decided from the request's headers and the file's size, without a socket.
#include "FileAnswerPlan.h"

#include <gtest/gtest.h>

#include <vector>

namespace Orvane {
namespace Test {
namespace {

using Core::FileAnswerPlan;
using Core::FileAsk;
using Core::FileSpan;

const char* const kMultipart = "multipart/byteranges; boundary=24465ORVANE24465";

struct PlanCase {
    const char* range;  // nullptr: no "Range" header
    Poco::Int64 size;
    int status;
    Poco::Int64 contentLength;  // -1: none
    const char* contentRange;   // "": none
    std::vector<FileSpan> spans;
};

FileAsk ask(const char* range, Poco::Int64 size, const char* method = "GET")
{
    FileAsk a;
    a.method = method;
    a.hasRange = range != nullptr;
    if (range) a.range = range;
    a.size = size;
    a.lastModified = "Mon, 14 Dec 2026 04:00:00 GMT";
    a.contentType = "application/test";
    return a;
}

TEST(FileAnswerPlan, RangeHeadersGiveTheirSpans)
{
    const PlanCase cases[] = {
        // The whole file has its span only when no range was asked for.
        {nullptr, 10000, 200, 10000, "bytes 0-9999/10000", {{0, 9999}}},
        {nullptr, 0, 200, 0, "bytes 0--1/0", {{0, -1}}},
        {"bytes=0-", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=100-199", 10000, 206, 100, "bytes 100-199/10000", {{100, 199}}},
        {"bytes=9900-20000", 10000, 206, 100, "bytes 9900-9999/10000", {{9900, 9999}}},
        {"bytes=0-10000", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=500-", 10000, 206, 9500, "bytes 500-9999/10000", {{500, 9999}}},
        // A suffix is the last N bytes; one longer than the file is the whole file.
        {"bytes=-500", 10000, 206, 500, "bytes 9500-9999/10000", {{9500, 9999}}},
        {"bytes= - 500 ", 10000, 206, 500, "bytes 9500-9999/10000", {{9500, 9999}}},
        {"bytes=-10000", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=-20000", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=-1", 10000, 206, 1, "bytes 9999-9999/10000", {{9999, 9999}}},
        {"bytes=-500", 0, 200, 0, "", {{0, -1}}},
        // A suffix of no bytes, or a start at or past the end, asks for nothing the file
        // holds.
        {"bytes=-0", 10000, 416, 0, "bytes */10000", {}},
        {"bytes=10001-", 10000, 416, 0, "bytes */10000", {}},
        {"bytes=20000-30000", 10000, 416, 0, "bytes */10000", {}},
        {"bytes=10000-", 10000, 416, 0, "bytes */10000", {}},
        {"bytes=10240-", 10240, 416, 0, "bytes */10240", {}},
        {"bytes=10240-20000", 10240, 416, 0, "bytes */10240", {}},
        {"bytes=10239-", 10240, 206, 1, "bytes 10239-10239/10240", {{10239, 10239}}},
        {"bytes=1-", 0, 416, 0, "bytes */0", {}},
        {"bytes=10000-,10001-", 10000, 416, 0, "bytes */10000", {}},
        // An end before its start, even just before it or with a start past the end, makes
        // the header invalid: no range at all. So does a header that does not read.
        {"bytes=500-100", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=2-1", 10240, 200, 10240, "", {{0, 10239}}},
        {"bytes=1-0", 10240, 200, 10240, "", {{0, 10239}}},
        {"bytes=10240-10239", 10240, 200, 10240, "", {{0, 10239}}},
        {"bytes=20000-10", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=20000-,2-1", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=1=2", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=-x", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=x-5", 10000, 206, 6, "bytes 0-5/10000", {{0, 5}}},
        {"bytes=0-", 0, 200, 0, "", {{0, -1}}},
        // Several ranges are parts of their own, ends cut to the file.
        {"bytes=10-19,20-29,-5", 10000, 206, -1, "", {{10, 19}, {20, 29}, {9995, 9999}}},
        {"bytes=100-199,9990-20000", 10000, 206, -1, "", {{100, 199}, {9990, 9999}}},
        // ... unless they reach from the file's start to its end, or one of them cannot be
        // sent.
        {"bytes=0-9,-5", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=0-4999,5000-9999", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=-500,0-0", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=0-9,x-5", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=0-9,10000-10005", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=0-9,30-20", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=0-9,-0", 10000, 200, 10000, "", {{0, 9999}}},
        {"bytes=20000-,-0", 10000, 416, 0, "bytes */10000", {}},
        // A unit other than bytes is no range at all; the unit's case does not matter.
        {"items=0-1", 10000, 200, 10000, "", {{0, 9999}}},
        {"items=20000-", 10000, 200, 10000, "", {{0, 9999}}},
        {"=0-1", 10000, 200, 10000, "", {{0, 9999}}},
        {"Bytes=100-199", 10000, 206, 100, "bytes 100-199/10000", {{100, 199}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(std::string(c.range ? c.range : "(none)") + " of " + std::to_string(c.size));
        const FileAnswerPlan plan = Core::planFileAnswer(ask(c.range, c.size));
        EXPECT_EQ(c.status, plan.status);
        EXPECT_EQ(c.contentLength, plan.contentLength);
        EXPECT_EQ(c.contentRange, plan.contentRange);
        EXPECT_EQ(c.spans, plan.spans);
        const bool multipart = c.status == 206 && c.contentLength == -1;
        EXPECT_EQ(multipart, plan.multipart);
        EXPECT_EQ(c.status != 416, plan.fileHeaders);
        if (c.status != 416) {
            EXPECT_EQ(multipart ? kMultipart : "application/test", plan.contentType);
        }
    }
}

TEST(FileAnswerPlan, HeadGetsTheHeadersOfGetWithoutSpans)
{
    for (const char* range : {"bytes=-500", "bytes=0-9,20-29"}) {
        SCOPED_TRACE(range);
        const FileAnswerPlan get = Core::planFileAnswer(ask(range, 10000));
        const FileAnswerPlan head = Core::planFileAnswer(ask(range, 10000, "HEAD"));
        EXPECT_EQ(get.status, head.status);
        EXPECT_EQ(get.contentLength, head.contentLength);
        EXPECT_EQ(get.contentRange, head.contentRange);
        EXPECT_EQ(get.contentType, head.contentType);
        EXPECT_FALSE(get.spans.empty());
        EXPECT_TRUE(head.spans.empty());
    }
}

TEST(FileAnswerPlan, NotModifiedOnlyForTheExactLastModifiedText)
{
    FileAsk same = ask("bytes=0-9", 10000);
    same.hasModifiedSince = true;
    same.modifiedSince = same.lastModified;
    const FileAnswerPlan notModified = Core::planFileAnswer(same);
    EXPECT_EQ(304, notModified.status);
    EXPECT_FALSE(notModified.fileHeaders);
    EXPECT_EQ(-1, notModified.contentLength);
    EXPECT_TRUE(notModified.spans.empty());

    FileAsk later = same;
    later.modifiedSince = "Mon, 14 Dec 2026 04:00:01 GMT";
    EXPECT_EQ(206, Core::planFileAnswer(later).status);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

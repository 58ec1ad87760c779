#pragma once
// FileAnswerPlan: what the answer with a file holds, decided from the request and the file's
// size alone; the sending only carries it out.

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// What the request asks of a file and what is known of the file.
struct FileAsk {
    std::string method;     ///< the request's method; only "GET" gets a body
    bool hasRange = false;  ///< the request has a "Range" header
    std::string range;      ///< its value
    bool hasModifiedSince = false;
    std::string modifiedSince;  ///< the "If-Modified-Since" value
    Poco::Int64 size = 0;       ///< the file's size
    std::string lastModified;   ///< the file's "Last-Modified" text
    std::string contentType;    ///< the file's content type
};

/// A span of the file, positions inclusive ("last" is first - 1 for an empty one).
struct FileSpan {
    Poco::Int64 first = 0;
    Poco::Int64 last = -1;

    bool operator==(const FileSpan& other) const
    {
        return first == other.first && last == other.last;
    }
};

/// The answer to send.
struct FileAnswerPlan {
    /// 200, 206, 304 (not modified) or 416 (the range starts at or beyond the end).
    int status = 200;
    /// True for 200 and 206: the file's headers ("Last-Modified", caching, disposition,
    /// "Accept-ranges") go with the answer.
    bool fileHeaders = false;
    /// "Content-Length"; -1 for none.
    Poco::Int64 contentLength = -1;
    /// "Content-Type"; empty for none.
    std::string contentType;
    /// "Content-Range"; empty for none.
    std::string contentRange;
    /// True for a "multipart/byteranges" body: each span a part with its own headers.
    bool multipart = false;
    /// The spans of the body in the order they are sent; empty when there is no body (HEAD,
    /// 304, 416).
    std::vector<FileSpan> spans;
};

/// The boundary between the parts of a multi-range answer.
extern const char* const kByteRangesBoundary;

/// Decides the answer: 304 when "If-Modified-Since" is exactly the "Last-Modified" text; 416
/// (with "Content-Range: bytes */size") when the one range, or every range that names a start,
/// starts at or beyond the end (beyond it, for an empty file) or is a suffix of no bytes;
/// otherwise 200 with the whole file when there is no range, it cannot be read, one of its
/// ranges ends before it starts, or the span from the smallest start to the largest end is
/// the whole file (an empty file, for "0-" too); else 206 ("-N" is the last N bytes). A 206
/// never has an empty span. A 200 has a "Content-Range" only when the request has no "Range"
/// header.
/// Several ranges that all read and start inside the file are sent as "multipart/byteranges"
/// (no "Content-Length"), their ends cut to the file; any other set of several ranges gives
/// the whole file.
FileAnswerPlan planFileAnswer(const FileAsk& ask);

/// The "Content-Range" text of a span: "bytes first-last/size".
std::string contentRangeText(const FileSpan& span, Poco::Int64 size);

}  // namespace Core
}  // namespace Orvane

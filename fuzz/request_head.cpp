// libFuzzer target: a request head as the web server reads it, with fuzzed field values
// (lengths, transfer codings, ranges, dates, cookies, Authorization, Destination, ...).
//
// The gate's look at the first bytes (headProgress) never calls a head whole whose request
// line is longer than its limit.
//
// The first byte picks the road (a bounded body or a streamed one); the rest is the head. A
// head the library reads and checkRequestHead lets through must never make the library's
// accessors or the server's field readers throw: a malformed "Content-Length" in particular
// must be refused here, before the request object parses it. Refused heads carry the statuses
// the server answers with, and a body above the limit passes only on a streamed road.

#include "RequestHead.h"
#include "SongRange.h"
#include "files/ByteRanges.h"
#include "orvane/util/Base64Text.h"

#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

const Poco::UInt64 kLimit = 1000;

/// The reads the server and its handlers make of an admitted head; throws what they would.
void readLikeTheServer(const Poco::Net::HTTPRequest& head)
{
    if (!head.getChunkedTransferEncoding() && head.hasContentLength())
        (void)head.getContentLength64();
    if (head.has("Destination")) (void)Poco::URI(head.get("Destination")).getPath();
    if (head.hasCredentials()) {
        std::string scheme, info, decoded;
        head.getCredentials(scheme, info);
        // Basic credentials the check let through decode, to no more bytes than they hold.
        if (Poco::icompare(scheme, "Basic") == 0 &&
            (!Orvane::Util::decodeBase64(info, decoded) || decoded.size() > info.size()))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The gate's look at the first bytes: a head it calls whole has its request line within
    // the limit (64 here).
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const Orvane::Core::HeadProgress progress = Orvane::Core::headProgress(bytes, size - 1, 64);
    const std::string::size_type lineEnd = std::string(bytes, size - 1).find('\n');
    if (progress == Orvane::Core::HeadProgress::Complete &&
        (lineEnd == std::string::npos || lineEnd > 65))
        std::abort();
    const bool unbounded = (data[0] & 1) != 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    Poco::Net::HTTPRequest head;
    try {
        head.read(in);
    } catch (const Poco::Net::NetException&) {
        // The library refuses the head itself: the server answers 400 (or closes the
        // connection when nothing came).
        return 0;
    }
    const Orvane::Core::HeadVerdict verdict =
        Orvane::Core::checkRequestHead(head, kLimit, unbounded);
    switch (verdict.status) {
    case 0:
        break;
    case 400:
    case 413:
    case 501:
        if (verdict.reason.empty()) std::abort();
        break;
    default:
        std::abort();
    }
    if (verdict.status == 0) {
        try {
            readLikeTheServer(head);
        } catch (...) {
            std::abort();
        }
        if (!unbounded && head.hasContentLength() && !head.getChunkedTransferEncoding() &&
            static_cast<Poco::UInt64>(head.getContentLength64()) > kLimit)
            std::abort();
    }
    // Fields a server may ignore when malformed are read without throwing, whatever the
    // verdict.
    Poco::Net::NameValueCollection cookies;
    head.getCookies(cookies);
    const std::string range = head.get("Range", "");
    (void)Orvane::Core::parseByteRanges(range);
    (void)Orvane::Core::readSongRange(range);
    (void)Orvane::Core::readSongLimit(range);
    (void)Orvane::Core::streamsBody(head.getMethod(), head.getURI());
    return 0;
}

#pragma once
// Audio transcoding into an HTTP answer: MP3 re-encoded at a bit rate, other formats decoded
// and encoded to MP3, streamed while the encoder produces them.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <ostream>
#include <string>

namespace Orvane {
namespace Core {

/// Writes the headers and the MP3 stream of the file at `path` (absolute) encoded at
/// `bitRate` kbit/s; files of a decoded format (isTranscodedFormat) go to sendNonMP3Song. A
/// "Range" that does not start at 0 answers 400 with no body; "bytes=0-N" sends exactly the
/// first N + 1 bytes of the encoder's output. The encoded length is not known beforehand, so
/// no length headers are sent and the body ends by chunked encoding (by closing the
/// connection for an HTTP/1.0 client). The encoder is killed and reaped before returning:
/// when the stream or the range is complete, the client went away, or it was silent for
/// AudioPrograms::silence. Failures after the headers are logged on "CoreHTTPHandlers".
void encodeMp3(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
               const std::string& path, int bitRate);

/// Decodes the file at `path` to WAV and encodes it at 56 kbit/s (whatever `bitRate`) into
/// the already started answer `out`, with the range limit of the request's "Range". Both
/// programs are killed and reaped before returning. Failures are logged, never thrown.
void sendNonMP3Song(Poco::Net::HTTPServerRequest& request, const std::string& path,
                    const std::string& bitRate, std::ostream& out);

/// True when the request has no "User-Agent", or one that contains none of "iPhone", "iPod",
/// "iPad", "Android", "WMFSDK": its writes grow from 8000 bytes by 5000 up to about 100000.
bool isGrowingFlushClient(const Poco::Net::HTTPServerRequest& request);

/// True when the lower-cased extension of `path` is one the decoder reads ("wav", "wma",
/// "m4a", "ogg", "flac", "aac", "m4b").
bool isTranscodedFormat(const std::string& path);

}  // namespace Core
}  // namespace Orvane

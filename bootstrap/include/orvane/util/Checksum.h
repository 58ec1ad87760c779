#pragma once

#include <Poco/Types.h>

#include <istream>
#include <ostream>
#include <string>

namespace Orvane {
namespace Util {

// File digests over a byte range. An offset of -1 stands for 0 and a length of -1 for the
// size of the whole file (not the size minus the offset). The file is read in blocks of
// 3,072,000 bytes; a block that cannot be read whole (past the end of the file, a read
// error) ends the digest without being digested, and the answer is still true: callers
// rely on a chunk that runs past the end getting the digest of the whole blocks before it.
// The optional cancel flag, set by another thread, is read between blocks and ends the
// digest the same way. The answer is false, with `checksum` unchanged, when nothing
// exists at the path, when the file cannot be opened or the offset cannot be reached;
// an open that raises an error is retried once after a pause of 1000 ms (Sleeper).
// Calls hold no shared state and may run in parallel.

/// MD5 of the range as 32 lower-case hexadecimal digits. Failures are logged at trace
/// level on the root logger.
bool getMD5FileChecksum(const std::string& path, std::string& checksum, Poco::Int64 offset = -1,
                        Poco::Int64 length = -1, volatile bool* cancel = nullptr);

/// CRC-32 of the range as the unsigned value in decimal ("0" for no bytes). Logs its
/// start and end at trace level and failures at error level on the root logger.
bool getFileCRC(const std::string& path, std::string& checksum, Poco::Int64 offset = -1,
                Poco::Int64 length = -1, volatile bool* cancel = nullptr);

/// Clears the stream's state and places its read position at the absolute `offset`, in
/// relative steps of at most 2147483647 bytes. False when a step fails or the stream
/// throws (logged at error level on the root logger).
bool largeFileSeekg(std::istream& stream, Poco::Int64 offset);

/// Moves the stream's write position by `offset` from where it stands, in relative steps
/// of at most 2147483647 bytes. False when a step fails or the stream throws (logged at
/// error level on the root logger).
bool largeFileSeekp(std::ostream& stream, Poco::Int64 offset);

/// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string getSHA1Hash(const std::string& text);

}  // namespace Util
}  // namespace Orvane

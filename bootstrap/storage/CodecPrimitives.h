#pragma once
// The digest and stream cipher under the page codec's key derivation.

#include <cstddef>

namespace Orvane {
namespace Storage {
namespace CodecPrimitives {

/// MD5 (RFC 1321) of `length` bytes into the 16 bytes of `digest`.
void md5(const void* data, std::size_t length, unsigned char digest[16]);

/// RC4 with the standard key schedule over `keyLength` key bytes: the keystream combined by
/// exclusive or with `length` bytes of `input` into `output` (they may be the same buffer).
void rc4(const unsigned char* key, std::size_t keyLength, const unsigned char* input,
         unsigned char* output, std::size_t length);

}  // namespace CodecPrimitives
}  // namespace Storage
}  // namespace Orvane

/*
 * Computes MD5 digests and RC4 output with Crypto++, using a fresh object per call so that no
 * state carries over.
 */
#include "storage/CodecPrimitives.h"

// Must precede the includes, since the headers provide the Weak namespace when this is defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/arc4.h>
#include <cryptopp/md5.h>

namespace Orvane {
namespace Storage {
namespace CodecPrimitives {

void md5(const void* data, std::size_t length, unsigned char digest[16])
{
    CryptoPP::Weak::MD5().CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data), length);
}

void rc4(const unsigned char* key, std::size_t keyLength, const unsigned char* input,
         unsigned char* output, std::size_t length)
{
    CryptoPP::Weak::ARC4 cipher(key, keyLength);
    cipher.ProcessData(output, input, length);
}

}  // namespace CodecPrimitives
}  // namespace Storage
}  // namespace Orvane

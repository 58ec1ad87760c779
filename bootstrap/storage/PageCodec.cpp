/*
 * Turns a key text into a 16-byte database key and runs AES-CBC over single pages with it. SetKey
 * comes first, since the flags it sets decide whether the page methods touch the data at all.
 * Those methods meet in crypt, which derives a key and a vector from the page number, so pages can
 * be handled in any order. The engine and the page buffer are shared by the calls on one object,
 * so concurrent calls need outside locking.
 */
#include "storage/PageCodec.h"

#include "storage/CodecPrimitives.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Orvane {
namespace Storage {

using CodecPrimitives::md5;

const char PageCodec::PageKeySalt[5] = "OrvK";

namespace {

// The password padding string of the PDF standard security handler.
const unsigned char Padding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Shifting instead of copying the integer gives the same bytes on any host, so derived keys do not
// depend on its byte order: 258 becomes 02 01 00 00.
void putLittleEndian(std::uint32_t value, unsigned char* out)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// D = MD5(data); then 50 times D = MD5(D).
void md5Chain(const unsigned char* data, std::size_t length, unsigned char digest[16])
{
    md5(data, length, digest);
    for (int i = 0; i < 50; ++i) md5(digest, 16, digest);
}

}  // namespace

PageCodec::PageCodec()
{
    // Zeroed so that copying a codec without a key reads defined bytes.
    std::memset(_readKey, 0, sizeof(_readKey));
    std::memset(_writeKey, 0, sizeof(_writeKey));
}

// The engine and buffer can start fresh in the copy because crypt initialises the engine on every
// call.
PageCodec::PageCodec(const PageCodec& other)
    : _encrypted(other._encrypted), _hasReadKey(other._hasReadKey), _hasWriteKey(other._hasWriteKey)
{
    std::memcpy(_readKey, other._readKey, sizeof(_readKey));
    std::memcpy(_writeKey, other._writeKey, sizeof(_writeKey));
}

void PageCodec::DeriveKey(const void* key, int length, unsigned char databaseKey[16])
{
    unsigned char padded[64];
    int used = key ? std::min(std::max(length, 0), 32) : 0;
    if (used > 0) std::memcpy(padded, key, used);
    // Padding fills what the key leaves of the first 32 bytes: a 3-byte key is followed by 29
    // padding bytes, a key of 32 or more by none.
    std::memcpy(padded + used, Padding, 32 - used);

    unsigned char digest[16];
    md5Chain(Padding, 32, digest);

    unsigned char* owner = padded + 32;
    std::memcpy(owner, padded, 32);
    // The second half becomes the first half passed through RC4 20 times in place. Pass 0 uses the
    // digest as it is, later ones XOR each of its bytes with the pass number.
    for (int i = 0; i < 20; ++i) {
        unsigned char rc4Key[16];
        for (int j = 0; j < 16; ++j) rc4Key[j] = static_cast<unsigned char>(digest[j] ^ i);
        CodecPrimitives::rc4(rc4Key, 16, owner, owner, 32);
    }
    md5Chain(padded, 64, databaseKey);
}

void PageCodec::PageKey(const unsigned char databaseKey[16], unsigned int page,
                        unsigned char pageKey[16])
{
    unsigned char material[24];
    std::memcpy(material, databaseKey, 16);
    putLittleEndian(page, material + 16);
    std::memcpy(material + 20, PageKeySalt, 4);
    md5(material, sizeof(material), pageKey);
}

void PageCodec::PageVector(unsigned int page, unsigned char vector[16])
{
    unsigned char seeds[16];
    // Widened before adding 1, so the highest page number does not wrap to 0.
    std::int64_t z = static_cast<std::int64_t>(page) + 1;
    for (int i = 0; i < 4; ++i) {
        // This gives 40692 * z modulo 2147483399 without a large product; a negative result needs
        // the modulus added once. Page 1 starts from z = 2, so its first seed is 81384.
        z = 40692 * (z % 52774) - 3791 * (z / 52774);
        if (z < 0) z += 2147483399;
        putLittleEndian(static_cast<std::uint32_t>(z), seeds + 4 * i);
    }
    md5(seeds, sizeof(seeds), vector);
}

void PageCodec::SetKey(const void* key, int length)
{
    if (!key || length <= 0) {
        _encrypted = _hasReadKey = _hasWriteKey = false;
        return;
    }
    DeriveKey(key, length, _readKey);
    std::memcpy(_writeKey, _readKey, 16);
    _encrypted = _hasReadKey = _hasWriteKey = true;
}

void PageCodec::crypt(const unsigned char databaseKey[16], unsigned int page, int direction,
                      const unsigned char* vector, unsigned char* data, int length)
{
    unsigned char pageKey[16];
    PageKey(databaseKey, page, pageKey);
    unsigned char pageVector[16];
    if (!vector) {
        PageVector(page, pageVector);
        vector = pageVector;
    }
    // The engine takes its length in bits, hence length * 8 below: a 4096-byte page is 32768.
    _aes.init(AesEngine::CBC, direction, pageKey, AesEngine::Key16Bytes, vector);
    if (direction == AesEngine::Encrypt)
        _aes.blockEncrypt(data, length * 8, data);
    else
        _aes.blockDecrypt(data, length * 8, data);
}

void PageCodec::EncryptPage(unsigned int page, unsigned char* data, int length, bool useWriteKey)
{
    if (!_encrypted) return;
    if (useWriteKey ? !_hasWriteKey : !_hasReadKey) return;
    crypt(useWriteKey ? _writeKey : _readKey, page, AesEngine::Encrypt, nullptr, data, length);
}

void PageCodec::DecryptPage(unsigned int page, unsigned char* data, int length)
{
    if (!_encrypted || !_hasReadKey) return;
    crypt(_readKey, page, AesEngine::Decrypt, nullptr, data, length);
}

const unsigned char* PageCodec::EncryptCopy(unsigned int page, const unsigned char* data,
                                            int length, bool useWriteKey)
{
    if (!_encrypted || (useWriteKey ? !_hasWriteKey : !_hasReadKey)) return data;
    // The buffer only grows, and growing may move it, which invalidates a pointer returned
    // earlier.
    if (_pageBuffer.size() < static_cast<std::size_t>(length)) _pageBuffer.resize(length);
    std::memcpy(_pageBuffer.data(), data, length);
    EncryptPage(page, _pageBuffer.data(), length, useWriteKey);
    return _pageBuffer.data();
}

void PageCodec::DecryptPart(unsigned int page, int offset, const unsigned char* previousBlock,
                            unsigned char* data, int length)
{
    if (!_encrypted || !_hasReadKey) return;
    // Past offset 0 previousBlock must not be null, or crypt would use the page's own vector and
    // garble the first block. For offset 32 it holds cipher bytes 16 to 31, saved before any
    // in-place decryption overwrites them.
    crypt(_readKey, page, AesEngine::Decrypt, offset == 0 ? nullptr : previousBlock, data, length);
}

}  // namespace Storage
}  // namespace Orvane

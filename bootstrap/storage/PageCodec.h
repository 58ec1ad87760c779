#pragma once
// Page-by-page encryption of a database file: AES-128-CBC over each whole page under a key and
// vector of that page's own, derived from the database key.

#include "storage/AesEngine.h"

#include <vector>

namespace Orvane {
namespace Storage {

/// The cipher state of one encrypted database of one connection. Pages are numbered as SQLite
/// numbers them (1 for the page at offset 0); page sizes are multiples of 16.
class PageCodec {
public:
    /// The fixed four letters mixed into every page key; files depend on them.
    static const char PageKeySalt[5];

    /// Not encrypted, no key.
    PageCodec();
    /// Copies the flags and both keys, not the engine state or the page buffer.
    PageCodec(const PageCodec& other);
    PageCodec& operator=(const PageCodec&) = delete;

    /// The 16-byte database key of a key text (only its first 32 bytes count).
    static void DeriveKey(const void* key, int length, unsigned char databaseKey[16]);
    /// The AES key of page `page`: MD5 of the database key, the page number (4 bytes,
    /// little-endian) and the salt.
    static void PageKey(const unsigned char databaseKey[16], unsigned int page,
                        unsigned char pageKey[16]);
    /// The CBC vector of page `page`: MD5 of four steps of L'Ecuyer's generator seeded with
    /// page + 1.
    static void PageVector(unsigned int page, unsigned char vector[16]);

    /// Encrypted under the key text (read key = write key); an empty key makes the codec
    /// unencrypted with neither key.
    void SetKey(const void* key, int length);
    /// Pages pass through the cipher at all.
    bool IsEncrypted() const { return _encrypted; }
    /// There is a key for reading (decrypting) pages.
    bool HasReadKey() const { return _hasReadKey; }
    /// There is a key for writing (encrypting) pages.
    bool HasWriteKey() const { return _hasWriteKey; }

    /// Encrypts a page in place with the write key (or the read key); nothing without that key.
    void EncryptPage(unsigned int page, unsigned char* data, int length, bool useWriteKey = true);
    /// Decrypts a page in place with the read key; nothing without it.
    void DecryptPage(unsigned int page, unsigned char* data, int length);
    /// Copies a page into the codec's own buffer and encrypts the copy; returns the copy
    /// (valid until the next call), or `data` itself when there is no such key.
    const unsigned char* EncryptCopy(unsigned int page, const unsigned char* data, int length,
                                     bool useWriteKey = true);
    /// Decrypts in place the `length` bytes that stand at `offset` (a multiple of 16) inside
    /// page `page`; `previousBlock` is the 16 cipher bytes before them (ignored at offset 0).
    /// CBC lets any run of blocks be decrypted without the rest of the page.
    void DecryptPart(unsigned int page, int offset, const unsigned char* previousBlock,
                     unsigned char* data, int length);

private:
    void crypt(const unsigned char databaseKey[16], unsigned int page, int direction,
               const unsigned char* vector, unsigned char* data, int length);

    bool _encrypted = false;
    bool _hasReadKey = false;
    bool _hasWriteKey = false;
    unsigned char _readKey[16];
    unsigned char _writeKey[16];
    AesEngine _aes;
    std::vector<unsigned char> _pageBuffer;
};

}  // namespace Storage
}  // namespace Orvane

#pragma once
// What the connection records and the message authentication share: the AES-CFB passes,
// SHA-256 keys, Base64 texts and the reading of text fields of received rows.

#include "orvane/message/Message.h"

#include <cryptopp/secblock.h>

#include <cstddef>
#include <string>

namespace Orvane {
namespace Core {
namespace PeerCrypto {

/// SHA-256 of the text's bytes (32 bytes).
CryptoPP::SecByteBlock sha256(const std::string& text);
/// SHA-256 of the bytes (32 bytes).
CryptoPP::SecByteBlock sha256(const unsigned char* data, std::size_t length);

/// AES in CFB mode with full-block feedback over `length` bytes from `in` into `out` (which may
/// be `in`), with a cipher made for this call: every call starts from `iv` (16 bytes). The
/// key is `keyLength` bytes (16, 24 or 32).
void cfbEncrypt(const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                const unsigned char* in, unsigned char* out, std::size_t length);
/// The inverse of cfbEncrypt with the same key and IV.
void cfbDecrypt(const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                const unsigned char* in, unsigned char* out, std::size_t length);

/// Lower-case hexadecimal HMAC-SHA-1 of `text` under `key`.
std::string hmacSha1Hex(const std::string& key, const std::string& text);

/// Base64 text of the bytes (RawData::encode64).
std::string base64(const unsigned char* data, std::size_t length);
/// The bytes a Base64 text decodes to (as RawData::decode64, white space skipped); text that is
/// not Base64 throws Poco::DataFormatException.
std::string unbase64(const std::string& text);

/// The text of `field` in the message's row `row`; empty when the row or the field is missing
/// or empty (nothing is added). A field of another type throws
/// Poco::AssertionViolationException.
std::string rowText(const Data::Message& message, const std::string& row, const std::string& field);

}  // namespace PeerCrypto
}  // namespace Core
}  // namespace Orvane

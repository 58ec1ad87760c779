/*
 * Wraps the hashing, cipher and Base64 libraries in free functions and reads text fields out of
 * message rows. Each hash, HMAC or cipher object lives for one call, so no key, feedback or digest
 * state carries over to the next.
 */
#include "PeerCrypto.h"

#include "orvane/message/RawData.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <sstream>

namespace Orvane {
namespace Core {
namespace PeerCrypto {

CryptoPP::SecByteBlock sha256(const std::string& text)
{
    return sha256(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string hmacSha1Hex(const std::string& key, const std::string& text)
{
    CryptoPP::HMAC<CryptoPP::SHA1> hmac(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                        key.size());
    // SHA-1 gives 20 bytes, so the text returned has 40 digits.
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    hmac.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    std::string hex;
    // The encoder owns the sink and deletes it, while the sink only refers to `hex`, which must
    // outlive both. The false asks for lower-case digits.
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
    encoder.Put(digest, sizeof digest);
    encoder.MessageEnd();
    return hex;
}

CryptoPP::SecByteBlock sha256(const unsigned char* data, std::size_t length)
{
    CryptoPP::SecByteBlock digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest.data(), data, length);
    return digest;
}

void cfbEncrypt(const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                const unsigned char* in, unsigned char* out, std::size_t length)
{
    // CFB works as a stream cipher: there is no padding, and 5 bytes in give 5 bytes out.
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(key, keyLength, iv);
    if (length > 0) cipher.ProcessData(out, in, length);
}

void cfbDecrypt(const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                const unsigned char* in, unsigned char* out, std::size_t length)
{
    // The feedback is the ciphertext, which is the input here and the output when encrypting, so
    // the two directions need different cipher classes.
    CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption cipher(key, keyLength, iv);
    if (length > 0) cipher.ProcessData(out, in, length);
}

std::string base64(const unsigned char* data, std::size_t length)
{
    std::string text;
    Data::RawData::encode64(text, data, static_cast<Poco::UInt32>(length));
    return text;
}

std::string unbase64(const std::string& text)
{
    // The decoder read as a stream, which turns a malformed text into its bad state rather
    // than an exception thrown through a string being built.
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string bytes;
    char chunk[512];
    // A short last read sets the fail state yet still delivers bytes, hence the gcount test: 700
    // bytes come as 512, then 188 with the read failing, and the next read gives 0 and ends the
    // loop.
    while (decoder.read(chunk, sizeof chunk) || decoder.gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(decoder.gcount()));
    // Only the bad state tells of malformed text; the end of a good text sets eof and fail as
    // well.
    if (decoder.bad()) throw Poco::DataFormatException("Base64 text expected");
    return bytes;
}

std::string rowText(const Data::Message& message, const std::string& row, const std::string& field)
{
    const Data::VariantRow* found = message.getVariantTable().findRow(row);
    if (!found) return std::string();
    const Data::VariantField* value = found->find(field);
    if (!value || value->isEmpty()) return std::string();
    return value->getString();
}

}  // namespace PeerCrypto
}  // namespace Core
}  // namespace Orvane

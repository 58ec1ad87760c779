/*
 * Creates RSA key pairs and signs and checks text with them, using PKCS #1 v1.5 over SHA-1. Keys
 * and signatures travel as hex text, the keys being DER inside, so what generateKeyPair writes can
 * be passed straight to the other two methods. A key that does not decode raises a Crypto++
 * exception instead of giving false.
 */
#include "orvane/util/SignatureVerifier.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/randpool.h>
#include <cryptopp/rsa.h>

namespace Orvane {
namespace Util {

namespace {

const unsigned int kModulusBits = 2048;

// Bytes of a hex text; the decoder takes either case.
CryptoPP::StringSource hexSource(const std::string& hex)
{
    // `true` pumps the whole text through at construction; the decoded bytes then wait in the
    // decoder, which the source owns, until a key constructor reads them.
    return CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder);
}

}  // namespace

bool SignatureVerifier::generateKeyPair(std::string& publicKey, std::string& privateKey)
{
    // Seeds from the system's non-blocking generator with 32 bytes.
    CryptoPP::AutoSeededRandomPool rng(false, 32);
    // The OAEP decryptor's key is an ordinary RSA private key (exponent 17 by default).
    CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(rng, kModulusBits);
    // StringSink appends, so both output strings should come in empty.
    CryptoPP::HexEncoder privateSink(new CryptoPP::StringSink(privateKey));
    decryptor.AccessKey().DEREncode(privateSink);
    // Signals the end of the key so that the encoder flushes what it still holds.
    privateSink.MessageEnd();

    // Built from the decryptor, it takes over just the public half: modulus and exponent.
    CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(decryptor);
    CryptoPP::HexEncoder publicSink(new CryptoPP::StringSink(publicKey));
    encryptor.AccessKey().DEREncode(publicSink);
    publicSink.MessageEnd();
    return true;
}

bool SignatureVerifier::generateSignature(const std::string& text, const std::string& privateKey,
                                          std::string& signature)
{
    CryptoPP::StringSource keySource = hexSource(privateKey);
    CryptoPP::RSASSA_PKCS1v15_SHA_Signer signer(keySource);
    // PKCS #1 v1.5 draws no randomness; the pool only satisfies the interface.
    CryptoPP::RandomPool rng;
    // The temporary does all its work in its constructor and deletes the attached filters;
    // `signature` is appended to.
    CryptoPP::StringSource(
        text, true,
        new CryptoPP::SignerFilter(rng, signer,
                                   new CryptoPP::HexEncoder(new CryptoPP::StringSink(signature))));
    return true;
}

bool SignatureVerifier::verifySignature(const std::string& text, const std::string& signature,
                                        const std::string& publicKey)
{
    CryptoPP::StringSource keySource = hexSource(publicKey);
    CryptoPP::RSASSA_PKCS1v15_SHA_Verifier verifier(keySource);

    std::string signatureBytes;
    CryptoPP::StringSource(signature, true,
                           new CryptoPP::HexDecoder(new CryptoPP::StringSink(signatureBytes)));
    // A signature is as long as the modulus: a 2048-bit key needs 256 bytes, or 512 hex digits.
    if (signatureBytes.size() != verifier.SignatureLength()) return false;

    return verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(),
                                  reinterpret_cast<const CryptoPP::byte*>(signatureBytes.data()),
                                  signatureBytes.size());
}

}  // namespace Util
}  // namespace Orvane

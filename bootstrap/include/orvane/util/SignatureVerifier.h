#pragma once

#include <string>

namespace Orvane {
namespace Util {

/// RSA key pairs, signatures and their verification for signed manifests and peers that
/// prove who they are. The scheme is RSASSA PKCS #1 v1.5 with SHA-1 over the text's bytes
/// exactly as given. Keys and signatures travel as hexadecimal text: the public key is the
/// DER of an X.509 SubjectPublicKeyInfo, the private key the DER of a PKCS #8
/// PrivateKeyInfo. Outputs are upper-case hex; inputs may be either case.
///
/// Every call builds its own key objects and random pool, so calls may run on any number of
/// threads at once.
class SignatureVerifier {
public:
    SignatureVerifier() = delete;

    /// Makes a 2048-bit key pair with public exponent 17 from an automatically seeded pool
    /// and appends the hex of its public key to `publicKey` and of its private key to
    /// `privateKey`. Returns true.
    static bool generateKeyPair(std::string& publicKey, std::string& privateKey);

    /// Signs `text` with the hex private key and appends the hex signature (one byte per
    /// byte of the modulus) to `signature`. Returns true. A key text that is not hex of a
    /// PKCS #8 RSA key throws the crypto library's decoding error (CryptoPP::Exception).
    static bool generateSignature(const std::string& text, const std::string& privateKey,
                                  std::string& signature);

    /// True only when `signature` (hex) is a valid signature of `text` under the hex public
    /// key. A signature of the wrong length is false without verifying. A key text that is
    /// not hex of an X.509 RSA public key throws the crypto library's decoding error.
    static bool verifySignature(const std::string& text, const std::string& signature,
                                const std::string& publicKey);
};

}  // namespace Util
}  // namespace Orvane

#pragma once
// SessionKeyInfo: the key material of one peer connection.

#include <cryptopp/secblock.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Core {

/// The AES key and IV of a connection and the key of its handshake encryption. Shared (by
/// SessionKeyInfoPtr) between the connection record, the encryption thread's work items and
/// the lookup service's cache; the key fields are written once, by the key exchange, before
/// any other holder reads them. Copies are deep.
class SessionKeyInfo {
public:
    /// AES key length in bytes (AES-256).
    static const int kKeyLength = 32;
    /// IV length in bytes (one AES block).
    static const int kIVLength = 16;

    /// No key yet (empty key and key text), an IV of 16 undetermined bytes, and the session
    /// identifier both peers know before the key exchange.
    explicit SessionKeyInfo(const std::string& sessionID);

    /// The AES key: empty until the key exchange, then 32 bytes.
    const CryptoPP::SecByteBlock& getKey() const { return m_key; }
    /// The connection's IV: the initiator's random bytes, copied by the responder.
    const CryptoPP::SecByteBlock& getIV() const { return m_iv; }
    CryptoPP::SecByteBlock& getIV() { return m_iv; }
    int getKeyLength() const { return m_keyLength; }
    /// The key's Base64 text; empty means that no key exists yet.
    const std::string& getKeyText() const { return m_keyText; }
    const std::string& getSessionID() const { return m_sessionID; }
    /// The handshake encryption's key as last computed.
    const CryptoPP::SecByteBlock& getSessionKey() const { return m_sessionKey; }

    /// Takes the 32 key bytes and their Base64 text.
    void setKey(const CryptoPP::SecByteBlock& key);
    /// Recomputes the handshake encryption's key: SHA-256 of the session identifier.
    const CryptoPP::SecByteBlock& refreshSessionKey();

private:
    CryptoPP::SecByteBlock m_key;
    CryptoPP::SecByteBlock m_iv;
    int m_keyLength = kKeyLength;
    std::string m_keyText;
    CryptoPP::SecByteBlock m_sessionKey;
    std::string m_sessionID;
};

typedef boost::shared_ptr<SessionKeyInfo> SessionKeyInfoPtr;

}  // namespace Core
}  // namespace Orvane

/*
 * Keeps the connection key and its Base64 text in step, and derives the handshake key on request;
 * until refreshSessionKey() runs, that key is 32 undetermined bytes.
 */
#include "SessionKeyInfo.h"

#include "PeerCrypto.h"

namespace Orvane {
namespace Core {

SessionKeyInfo::SessionKeyInfo(const std::string& sessionID)
    : m_iv(kIVLength), m_sessionKey(kKeyLength), m_sessionID(sessionID)
{
}

void SessionKeyInfo::setKey(const CryptoPP::SecByteBlock& key)
{
    m_key = key;
    m_keyText = PeerCrypto::base64(m_key.data(), m_key.size());
}

const CryptoPP::SecByteBlock& SessionKeyInfo::refreshSessionKey()
{
    m_sessionKey = PeerCrypto::sha256(m_sessionID);
    return m_sessionKey;
}

}  // namespace Core
}  // namespace Orvane

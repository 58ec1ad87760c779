/*
 * Carries one peer connection from key offer to verified peer. The initiator's offer goes to
 * generateResponseDHHandshake on the other side, whose answer returns to the initiator's
 * generateSharedSecret; both then hold the same key and IV in m_keyInfo. After that,
 * m_keyExchanged and m_otherConnectionID open the verification step, in which a seed goes out and
 * an answer bound to the new key comes back. The session methods stand apart from this order: they
 * need just the session identifier, so they work before a key is agreed.
 */
#include "ConnectionInfo.h"

#include "CoreMessageAuthManager.h"
#include "PeerCrypto.h"
#include "orvane/message/Clock.h"
#include "orvane/message/PeerID.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

const char* const kService = "CoreNetworkService";
const char* const kHandshakeRow = "DHHandshake";
const char* const kAuthRow = "BootAuthentication";
// Size of the group's prime, and so of every public key and agreed value.
const unsigned int kModulusBits = 128;
// 128 / 8 = 16 bytes, the length the offered prime must have both as decoded bytes and as a parsed
// number.
const std::size_t kGroupBytes = kModulusBits / 8;

Poco::Logger& logger() { return Poco::Logger::get("Encryption"); }

// Writes the number big-endian in as few bytes as it needs, so a generator of 4 takes one byte.
// Public keys don't go through here, because they keep the group's fixed width.
std::string integerBase64(const CryptoPP::Integer& value)
{
    CryptoPP::SecByteBlock bytes(value.MinEncodedSize());
    value.Encode(bytes.data(), bytes.size());
    return PeerCrypto::base64(bytes.data(), bytes.size());
}

CryptoPP::Integer integerFrom(const std::string& bytes)
{
    return CryptoPP::Integer(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

// Keeps the bytes exactly as they came, leading zeros included, because the later checks on a
// public key compare the block's size.
CryptoPP::SecByteBlock blockFrom(const std::string& bytes)
{
    return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                  bytes.size());
}

// Whether the handshake's "CONNECTIONID" names the computer that posted it; logs the refusal.
bool namesSender(const std::string& connectionID, const std::string& sender)
{
    if (Data::PeerID(connectionID) == Data::PeerID(sender)) return true;
    logger().error("Handshake from " + sender + " names another peer: " + connectionID);
    return false;
}

// The answer that proves a peer in this handshake: the directory's answer to the seed (only the
// genuine peer and the verifier who asked the directory know it) bound by HMAC to the names of
// the verifier and the prover and to the handshake's own key, so that an answer given in one
// handshake proves nothing in another.
std::string boundAnswer(const std::string& directoryAnswer, const std::string& verifier,
                        const std::string& prover, const std::string& keyText)
{
    // Both sides must build the same text, so the verifier's name comes first on either side and
    // both names are lowered. When A verifies B the lines are verify, a, b, key; when B verifies A
    // the names swap, so one direction's answer doesn't fit the other.
    return PeerCrypto::hmacSha1Hex(directoryAnswer, "verify\n" + Poco::toLower(verifier) + "\n" +
                                                        Poco::toLower(prover) + "\n" + keyText);
}

// The anonymous authentication row that the handshake messages carry.
void addAnonymousRole(Data::Message& message)
{
    message.getVariantTable().addRow(kAuthRow);
    Data::VariantRow& row = message[kAuthRow];
    row["AuthRole"] = Data::AuthKey::authRoleAsString(Data::AuthKey::AUTH_ROLE_ANONYMOUS);
    row["EncryptionContext"] = std::string();
}

}  // namespace

// The text has 24 characters and the cipher reads the first 16, so it must never become shorter
// than that. Both peers need the same text, or the handshake bytes decrypt to garbage.
const char* const ConnectionInfo::kFixedIV = "Qx7rTb2WnE9kLp4ZcV6hJw==";

ConnectionInfo::ConnectionInfo(CoreMessageAuthManager* authManager, bool master,
                               const std::string& connectionID, const std::string& connToken,
                               const std::string& url, const std::string& host, int ssl, int port,
                               const std::string& sessionID)
    : m_url(url),
      m_host(host),
      m_ssl(ssl),
      m_port(port),
      m_keyInfo(new SessionKeyInfo(sessionID)),
      m_master(master),
      m_fixedIV(kFixedIV),
      m_connectedTime(Util::Clock::now()),
      m_authManager(authManager),
      m_connectionID(connectionID),
      m_connToken(connToken)
{
    // The token is read once, so a later change of the configuration doesn't reach this record.
    // Without a manager it stays empty and both key generators return false, while the session
    // encryption still works.
    if (m_authManager)
        m_authToken = m_authManager->getProfile().getConfigValue("LOOKUP", "AUTHTOKEN", "");
}

// Needs m_dh set, since the lengths come from its group. The library writes keys through bare
// pointers, so the blocks must have their size before GenerateKeyPair runs. Old contents are not
// preserved.
void ConnectionInfo::sizeKeyBlocks()
{
    m_privateKey.New(m_dh->PrivateKeyLength());
    m_publicKey.New(m_dh->PublicKeyLength());
    m_sharedSecret.New(m_dh->AgreedValueLength());
}

bool ConnectionInfo::generateInitiatedDHKeys()
{
    if (!m_authManager) return false;
    CryptoPP::AutoSeededRandomPool& rng = m_authManager->getRandomPool();
    // Written straight into the shared key info, so copies of this record see the new IV too.
    rng.GenerateBlock(m_keyInfo->getIV().data(), m_keyInfo->getIV().size());
    // make_shared forwards the argument's static type, so this reference makes the DH constructor
    // see the library's base generator class.
    CryptoPP::RandomNumberGenerator& generator = rng;
    // Finding a new safe prime is the slow part of an offer. The pointer is replaced, not the
    // domain behind it, so a copy of this record keeps the group it had. An answer to an earlier
    // offer no longer fits the new group.
    m_dh = std::make_shared<CryptoPP::DH>(generator, kModulusBits);
    m_prime = m_dh->GetGroupParameters().GetModulus();
    m_generator = m_dh->GetGroupParameters().GetSubgroupGenerator();
    sizeKeyBlocks();
    m_dh->GenerateKeyPair(rng, m_privateKey, m_publicKey);
    return true;
}

bool ConnectionInfo::generateResponseDHKeys()
{
    if (!m_authManager) return false;
    // Honest peers offer a 128-bit safe prime with a generator of its large subgroup; any
    // other group is a small-subgroup attack or work forced on us.
    if (m_prime.ByteCount() != kGroupBytes) return false;
    CryptoPP::AutoSeededRandomPool& rng = m_authManager->getRandomPool();
    // Stays local until the group and the peer's key length have passed, so a refused offer leaves
    // m_dh and the own key pair as they were.
    auto dh = std::make_shared<CryptoPP::DH>(m_prime, m_generator);
    if (!dh->GetGroupParameters().Validate(rng, 2)) return false;
    if (m_otherPublicKey.size() != dh->PublicKeyLength()) return false;
    m_dh = dh;
    sizeKeyBlocks();
    m_dh->GenerateKeyPair(rng, m_privateKey, m_publicKey);
    return true;
}

bool ConnectionInfo::generateSharedSecret()
{
    // Agree takes bare pointers without lengths, so a peer's key shorter than the group's 16 bytes
    // would be read past its end. The size check on the private key also catches a record whose
    // pair was never made.
    if (!m_dh || m_privateKey.size() != m_dh->PrivateKeyLength() ||
        m_otherPublicKey.size() != m_dh->PublicKeyLength())
        return false;
    CryptoPP::SecByteBlock agreed(m_dh->AgreedValueLength());
    // The result goes into a local block, so a failed agreement leaves the earlier secret and key
    // in place. The last argument makes the library validate the peer's key first.
    if (!m_dh->Agree(agreed, m_privateKey, m_otherPublicKey, true)) return false;
    m_sharedSecret = agreed;
    // Hashing turns the 16 agreed bytes into the 32 that AES-256 needs. The key reaches every copy
    // of the record through the shared key info, but m_keyExchanged is a plain member, so a copy
    // made earlier keeps its own value.
    m_keyInfo->setKey(PeerCrypto::sha256(agreed.data(), agreed.size()));
    // Set after the key is stored, because the verification methods take this flag as proof that
    // the key text can be used.
    m_keyExchanged = true;
    return true;
}

bool ConnectionInfo::generateInitatedDHHandshake(Data::MessagePtr& out)
{
    if (!generateInitiatedDHKeys()) return false;
    out = Util::MessageUtil::createNewMessage(kService, "DHHandshake");
    Data::Message& message = *out;
    message.getVariantTable().addRow(kHandshakeRow);
    message[kHandshakeRow]["CONNECTIONID"] = m_connectionID;
    addAnonymousRole(message);
    // Taken after addAnonymousRole has added its row, so the reference doesn't depend on rows
    // staying in place while the table grows.
    Data::VariantRow& row = message[kHandshakeRow];
    row["Prime"] = integerBase64(m_prime);
    row["Generator"] = integerBase64(m_generator);
    row["Public"] = PeerCrypto::base64(m_publicKey.data(), m_publicKey.size());
    // The responder copies this IV instead of making one, and its answer carries none, so both
    // directions use the initiator's IV.
    row["IV"] = PeerCrypto::base64(m_keyInfo->getIV().data(), m_keyInfo->getIV().size());
    return true;
}

bool ConnectionInfo::generateResponseDHHandshake(const Data::MessagePtr& in, Data::MessagePtr& out,
                                                 const std::string& sender)
{
    try {
        const std::string connectionID = PeerCrypto::rowText(*in, kHandshakeRow, "CONNECTIONID");
        if (!namesSender(connectionID, sender)) return false;
        m_otherConnectionID = connectionID;
        const std::string prime = PeerCrypto::rowText(*in, kHandshakeRow, "Prime");
        const std::string generator = PeerCrypto::rowText(*in, kHandshakeRow, "Generator");
        const std::string publicKey = PeerCrypto::rowText(*in, kHandshakeRow, "Public");
        const std::string iv = PeerCrypto::rowText(*in, kHandshakeRow, "IV");
        // Only the first gap is reported: an offer lacking both Generator and IV logs "Missing
        // Handshake".
        const char* missing = prime.empty()       ? "Missing Prime"
                              : generator.empty() ? "Missing Handshake"
                              : iv.empty()        ? "Missing IV"
                              : publicKey.empty() ? "Missing Public"
                                                  : nullptr;
        if (missing) {
            logger().error(missing);
            return false;
        }

        // The decoded bytes are kept beside the number because parsing drops leading zeros. A zero
        // byte followed by a 16-byte prime is 17 bytes long but counts as 16 once parsed; the size
        // test before generateResponseDHKeys refuses it.
        const std::string primeBytes = PeerCrypto::unbase64(prime);
        m_prime = integerFrom(primeBytes);
        m_generator = integerFrom(PeerCrypto::unbase64(generator));
        m_otherPublicKey = blockFrom(PeerCrypto::unbase64(publicKey));
        const std::string ivBytes = PeerCrypto::unbase64(iv);
        if (ivBytes.size() != static_cast<std::size_t>(SessionKeyInfo::kIVLength)) {
            logger().error("Missing IV");
            return false;
        }
        // The length check above keeps this copy within the IV. The IV, like the prime, generator
        // and peer key, is stored before the group is checked, so an offer refused later has
        // already replaced them.
        std::copy(ivBytes.begin(), ivBytes.end(), m_keyInfo->getIV().begin());

        if (primeBytes.size() != kGroupBytes || !generateResponseDHKeys()) {
            logger().error("Failed in Generate Response DH Keys");
            return false;
        }
        // Agreeing before the answer is built means that a true result leaves the responder's key
        // ready for use.
        if (!generateSharedSecret()) {
            logger().error("Failed in Generating Shared Secret");
            return false;
        }

        out = Util::MessageUtil::createNewMessage(kService, "DHResponse");
        addAnonymousRole(*out);
        out->getVariantTable().addRow(kHandshakeRow);
        Data::VariantRow& row = (*out)[kHandshakeRow];
        row["Public"] = PeerCrypto::base64(m_publicKey.data(), m_publicKey.size());
        // The initiator compares this name with the sender of the post, so it must be the id this
        // side posts under.
        row["CONNECTIONID"] = m_connectionID;
        return true;
    } catch (...) {
        logger().error("Unknown Exception in generateResponseDHHandshake");
        return false;
    }
}

bool ConnectionInfo::generateSharedSecret(const Data::MessagePtr& in, const std::string& sender)
{
    try {
        const std::string publicKey = PeerCrypto::rowText(*in, kHandshakeRow, "Public");
        const std::string connectionID = PeerCrypto::rowText(*in, kHandshakeRow, "CONNECTIONID");
        if (!namesSender(connectionID, sender)) return false;
        // Both verification methods need this name: it goes into the bound answer, and while it is
        // empty they return false.
        m_otherConnectionID = connectionID;
        // The length isn't checked here; the overload without arguments compares it with the
        // group's key length and returns false on a mismatch.
        m_otherPublicKey = blockFrom(PeerCrypto::unbase64(publicKey));
    } catch (...) {
        logger().error("Unknown Exception in ::generateSharedSecret");
        return false;
    }
    return generateSharedSecret();
}

bool ConnectionInfo::encryptMessageDH(const Data::MessagePtr& message,
                                      const SessionKeyInfoPtr& keyInfo)
{
    if (!keyInfo || keyInfo->getKeyText().empty()) return false;
    unsigned char* bytes = message->getRawData();
    // CFB needs no padding, so 13 bytes stay 13 and the same buffer can serve as input and output.
    PeerCrypto::cfbEncrypt(keyInfo->getKey().data(), keyInfo->getKeyLength(),
                           keyInfo->getIV().data(), bytes, bytes, message->getRawDataLen());
    return true;
}

bool ConnectionInfo::decryptMessageDH(unsigned char* data, unsigned int length,
                                      Data::MessagePtr& out, const SessionKeyInfoPtr& keyInfo)
{
    if (!keyInfo || keyInfo->getKeyText().empty()) return false;
    // CFB doesn't notice a wrong key: it yields garbled bytes, and it is the Message constructor
    // below that rejects them. The caller's buffer is overwritten by then in either case.
    PeerCrypto::cfbDecrypt(keyInfo->getKey().data(), keyInfo->getKeyLength(),
                           keyInfo->getIV().data(), data, data, length);
    out.reset(new Data::Message(data, length));
    return true;
}

bool ConnectionInfo::encryptMessageSession(unsigned char* data, unsigned int length)
{
    const CryptoPP::SecByteBlock& key = m_keyInfo->refreshSessionKey();
    // The IV is the text's first 16 characters themselves, not the bytes they decode to.
    PeerCrypto::cfbEncrypt(key.data(), key.size(),
                           reinterpret_cast<const unsigned char*>(m_fixedIV.data()), data, data,
                           length);
    return true;
}

// Mirrors encryptMessageSession and must use the same key and IV text. True says only that the
// cipher ran; a different session identifier gives garbled bytes and still true.
bool ConnectionInfo::decryptMessageSession(unsigned char* data, unsigned int length)
{
    const CryptoPP::SecByteBlock& key = m_keyInfo->refreshSessionKey();
    PeerCrypto::cfbDecrypt(key.data(), key.size(),
                           reinterpret_cast<const unsigned char*>(m_fixedIV.data()), data, data,
                           length);
    return true;
}

bool ConnectionInfo::decryptHandshake(const std::string& sessionID, unsigned char* data,
                                      unsigned int length)
{
    // Must give the same key that the sender's record derives from its session identifier, since
    // here no key info exists to ask. The IV likewise comes straight from kFixedIV, the text each
    // record copies into m_fixedIV.
    const CryptoPP::SecByteBlock key = PeerCrypto::sha256(sessionID);
    PeerCrypto::cfbDecrypt(key.data(), key.size(), reinterpret_cast<const unsigned char*>(kFixedIV),
                           data, data, length);
    return true;
}

bool ConnectionInfo::generateVerificationMessage(Data::MessagePtr& out)
{
    const std::string& seed = m_verificationInfo.getSeed();
    // setVerificationData has to come first, as a new record has no seed to send.
    poco_assert(!seed.empty());
    out = Util::MessageUtil::createNewMessage(kService, "VERIFYPEER");
    out->getVariantTable().addRow("Network");
    (*out)["Network"]["VerifyPeerInfoSeed"] = seed;
    return true;
}

bool ConnectionInfo::generateVerificationMessageResponse(const Data::MessagePtr& in,
                                                         Data::MessagePtr& out)
{
    try {
        // Only within a handshake whose key is made, and for the peer it is made with.
        if (!m_keyExchanged || m_otherConnectionID.empty()) return false;
        const std::string seed = PeerCrypto::rowText(*in, "Network", "VerifyPeerInfoSeed");
        // The inner hashes rebuild the directory's answer from the own token, so the token itself
        // is never sent. This side is the prover, so the peer's id goes first and the own id
        // second.
        const std::string answer =
            boundAnswer(Util::getSHA1Hash(Util::getSHA1Hash(m_authToken) + seed),
                        m_otherConnectionID, m_connectionID, m_keyInfo->getKeyText());
        out = Util::MessageUtil::createNewMessage(kService, "VERIFYPEERRESP");
        out->getVariantTable().addRow("Network");
        (*out)["Network"]["VerifyPeerInfoAnswer"] = answer;
        return true;
    } catch (...) {
        logger().error("Caught Uncaught Exception in generateVerificationMessageResponse");
        return false;
    }
}

bool ConnectionInfo::verifyVerificationResponse(const Data::MessagePtr& in)
{
    try {
        // Without an expected answer from the directory nothing verifies, not even an empty
        // answer.
        if (m_verificationInfo.getAnswer().empty() || !m_keyExchanged ||
            m_otherConnectionID.empty())
            return false;
        // Here the own id goes first, because this side is the verifier; the peer passed the same
        // two names in the same order when it answered. The result is only returned: the caller
        // records it with setVerifiedRemote.
        return PeerCrypto::rowText(*in, "Network", "VerifyPeerInfoAnswer") ==
               boundAnswer(m_verificationInfo.getAnswer(), m_connectionID, m_otherConnectionID,
                           m_keyInfo->getKeyText());
    } catch (...) {
        logger().error("Caught Uncaught Exception in verifyVerificationResponse");
        return false;
    }
}

void ConnectionInfo::updateTotals(unsigned int incoming, unsigned int outgoing)
{
    // Each call adds one amount to the running sums. The 64-bit totals go on past 4294967295,
    // where an unsigned int would start again at 0.
    m_incoming += incoming;
    m_outgoing += outgoing;
}

// Replaces the time set at construction, so getConnectedTime then gives the latest refresh and not
// the start of the connection.
void ConnectionInfo::updateTimeStamp() { m_connectedTime = Util::Clock::now(); }

}  // namespace Core
}  // namespace Orvane

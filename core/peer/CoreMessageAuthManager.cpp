/*
 * Adds a role-dependent layer of encryption to outgoing peer messages and takes it off incoming
 * ones. On sending, a token for the role is hashed with the connection's key text into an AES key,
 * the inner message is encrypted, and role, context, IV and seed go into a row of the outer
 * message. On receiving, that row and the receiver's own profile give the token again, the body is
 * decrypted and parsed, and the result is marked with the role and its network origin. Anonymous
 * messages pass without this layer in both directions. Both ends must derive identical tokens and
 * keys, so a change to one method needs its counterpart in the other.
 */
#include "CoreMessageAuthManager.h"

#include "PeerCrypto.h"
#include "orvane/message/Clock.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/UUID.h>

#include <cstring>

namespace Orvane {
namespace Core {

namespace {

// Sender and receiver both find the row by this name, so changing it cuts off peers that still use
// the old one.
const char* const kAuthRowName = "BootAuthentication";
// The block size of AES, which CFB needs as the length of its IV.
const int kIVLength = 16;

using Data::AuthKey;

// The role a received message is judged by. A guest's role is given to guests of the web
// server only: a peer naming it proves no secret, so it counts as anonymous.
AuthKey::AuthRole receivedRole(const std::string& name)
{
    const AuthKey::AuthRole role = AuthKey::authRoleFromString(name);
    return role == AuthKey::AUTH_ROLE_GUEST ? AuthKey::AUTH_ROLE_ANONYMOUS : role;
}

// The text is the seed of a token and travels in the row, so the receiver must use exactly the
// same characters. It has whole seconds only: two messages sent within one second may share a key,
// and their random IVs are what keeps the encrypted bytes different.
std::string sendTime()
{
    return Poco::DateTimeFormatter::format(Util::Clock::now(), Poco::DateTimeFormat::HTTP_FORMAT);
}

}  // namespace

// The key length of 32 bytes selects AES-256 and equals the size of a SHA-256 result, so the hash
// is used whole as the key.
CoreMessageAuthManager::CoreMessageAuthManager(std::shared_ptr<const PeerProfile> profile)
    : m_randomPool(false, 32), m_keyLength(32), m_profile(std::move(profile))
{
}

// The result in `out` counts only when this returns true: the check for empty raw data comes after
// `out` has already been replaced.
bool CoreMessageAuthManager::createAuthMessage(const Data::MessagePtr& in, Data::MessagePtr& out,
                                               const std::string& passPhrase)
{
    Poco::Logger& log = Poco::Logger::get("Encryption");
    const std::string roleName = PeerCrypto::rowText(*in, kAuthRowName, "AuthRole");
    if (roleName.empty()) {
        log.error("No Auth Role Specified in Outgoing Message..Dropping Message!" +
                  std::string("[") + in->getFromService() + "] ");
        return false;
    }
    const AuthKey::AuthRole role = AuthKey::authRoleFromString(roleName);
    const std::string context = PeerCrypto::rowText(*in, kAuthRowName, "EncryptionContext");
    std::string token, rowContext, seed;
    std::string toService = "UNKNOWN", operation = "UNKNOWN";
    Poco::UInt32 seqNumber = 0;

    unsigned char iv[kIVLength];
    m_randomPool.GenerateBlock(iv, sizeof iv);

    // The raw data is parsed back into the inner message, which then gets the row itself and is
    // sent without a wrapper around it. The IV is still written to the row, although nothing was
    // encrypted with it.
    if (role == AuthKey::AUTH_ROLE_ANONYMOUS) {
        out.reset(new Data::Message(in->getRawData(), in->getRawDataLen()));
        toService = out->getToService();
        operation = out->getOperation();
        seqNumber = out->getSeqNumber();
    } else {
        if (role == AuthKey::AUTH_ROLE_GROUP || role == AuthKey::AUTH_ROLE_GROUP_ADMIN) {
            if (context.empty()) {
                log.error("Empty AuthID for Network Message, dropping");
                return false;
            }
            const Data::GroupPtr group = m_profile->groupGet(Poco::UUID(context));
            if (!group) {
                log.error("Unable to find Group for sendMessage, dropping");
                return false;
            }
            seed = sendTime();
            // The group token depends on the seed alone, while the admin token is also made for
            // the ID of the receiving peer, which gets its matching token from
            // getPasswordAdminToken.
            const bool made =
                role == AuthKey::AUTH_ROLE_GROUP
                    ? group->generateGroupPasswordToken(seed, token)
                    : group->generateGroupAdminPasswordToken(in->getToPeerID(), seed, token);
            if (!made) return false;
            // The receiver needs the group's ID to find the group, so the group roles pass their
            // context on. For the other roles the context in the row stays empty.
            rowContext = context;
        } else if (role == AuthKey::AUTH_ROLE_OWNER) {
            seed = sendTime();
            // The context goes into the hash and is not sent. The receiver's getSecurityToken has
            // to reach the same token from the seed in the row.
            token = Util::getSHA1Hash(Util::getSHA1Hash(seed) + context);
        }
        // The inner message is not parsed in this branch, so its service, operation and number are
        // taken from the wrapper's row. The service addresses the new message; the other two serve
        // only the trace line.
        const std::string innerService = PeerCrypto::rowText(*in, kAuthRowName, "TOSERVICE");
        if (!innerService.empty()) toService = innerService;
        // Read without changing the wrapper, which its sender may post again.
        const Data::VariantRow* authRow = in->getVariantTable().findRow(kAuthRowName);
        const Data::VariantField* seq = authRow ? authRow->find("SEQNUM") : nullptr;
        if (seq && !seq->isEmpty()) seqNumber = seq->getUInt32();
        const std::string innerOperation = PeerCrypto::rowText(*in, kAuthRowName, "OPERATION");
        if (!innerOperation.empty()) operation = innerOperation;

        out = Util::MessageUtil::createNewMessage(toService, in->getOperation());
        const Poco::UInt64 length = in->getRawDataLen();
        if (length == 0) return false;
        // A role that is neither group nor owner, such as guest, has an empty token here, so its
        // key comes from the connection's key text alone.
        const CryptoPP::SecByteBlock key = PeerCrypto::sha256(token + passPhrase);
        // Sealed in a copy of the wrapper's bytes: the cipher runs fastest in place.
        Data::RawDataPtr sealed = Data::RawData::makeUnfilled(length);
        std::memcpy(sealed->getRawData(), in->getRawData(), length);
        // CFB needs no padding: 100 bytes in give 100 bytes out, which is why the copy can be
        // encrypted in its own buffer.
        PeerCrypto::cfbEncrypt(key.data(), static_cast<std::size_t>(m_keyLength), iv,
                               sealed->getRawData(), sealed->getRawData(), length);
        out->setRawData(sealed);
        out->setFromService(in->getFromService());
        out->setToPeerID(in->getToPeerID());
        out->setFromPeerID(in->getFromPeerID());
    }

    // Tested first so that the text is put together only when tracing is on.
    if (log.trace()) {
        log.trace("Send [#" + Poco::NumberFormatter::format(seqNumber) + "] [" + toService + "] [" +
                  operation + "] --> " + out->getToPeerID().getBaseUser() + " (" +
                  Poco::NumberFormatter::format(in->getRawDataLen()) + ")");
    }

    out->getVariantTable().addRow(kAuthRowName);
    Data::VariantRow& row = (*out)[kAuthRowName];
    // Written from the parsed role, not from the sender's text. A name that parsed as anonymous
    // therefore goes out under the exact name checkAuthMessage compares with.
    row["AuthRole"] = AuthKey::authRoleAsString(role);
    row["EncryptionContext"] = rowContext;
    row["IV"] = PeerCrypto::base64(iv, sizeof iv);
    row["Seed"] = seed;
    return true;
}

// Everything that can be refused from the row and the profile is refused before the body is
// touched. Once decryption has run, the same message must not be passed in again, since its bytes
// would be decrypted a second time.
bool CoreMessageAuthManager::checkAuthMessage(const Data::MessagePtr& in, Data::MessagePtr& out,
                                              const std::string& passPhrase,
                                              Util::AttemptsTracker& attempts)
{
    static const char* const kMethod = "Orvane::Core::CoreMessageAuthManager::checkAuthMessage";
    Poco::Logger& log = Poco::Logger::get("AuthManager");
    if (!in->getVariantTable().hasRow(kAuthRowName)) {
        log.error("Missing AuthRow in Message [" + in->getToService() + "] [" + in->getOperation() +
                  "] from " + in->getFromPeerID().getBaseUser() + " dropping message!");
        return false;
    }
    const std::string roleName = PeerCrypto::rowText(*in, kAuthRowName, "AuthRole");
    if (roleName.empty()) return false;
    const std::string context = PeerCrypto::rowText(*in, kAuthRowName, "EncryptionContext");
    const std::string seed = PeerCrypto::rowText(*in, kAuthRowName, "Seed");
    const std::string ivText = PeerCrypto::rowText(*in, kAuthRowName, "IV");
    const std::string iv = ivText.empty() ? std::string() : PeerCrypto::unbase64(ivText);

    const AuthKey::AuthRole role = AuthKey::authRoleFromString(roleName);
    // Compares the name and not the parsed role: an unknown name also parses as anonymous, yet it
    // goes on to the decryption with an empty token.
    if (roleName == "AUTH_ROLE_ANONYMOUS") {
        // Both pointers now share one message, so the new AuthKey is seen through `in` as well.
        out = in;
        out->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_NETWORK, AuthKey::AUTH_ROLE_ANONYMOUS,
                                AuthKey::AUTH_LOCATION_REMOTE));
        return true;
    }

    std::string token;
    const bool groupRole = role == AuthKey::AUTH_ROLE_GROUP ||
                           role == AuthKey::AUTH_ROLE_GROUP_ADMIN;
    if (groupRole) {
        if (context.empty() || seed.empty()) return false;
        const Data::GroupPtr group = m_profile->groupGet(Poco::UUID(context));
        if (!group) return false;
        const bool made = role == AuthKey::AUTH_ROLE_GROUP
                              ? group->generateGroupPasswordToken(seed, token)
                              : group->getPasswordAdminToken(seed, token);
        if (!made) return false;
    } else if (role == AuthKey::AUTH_ROLE_OWNER) {
        // The lock is tested before any token is made. Only owner messages add attempts below, so
        // failures under other roles do not lock the owner out.
        if (attempts.isLocked()) {
            Poco::Logger::get("Encryption").error("Owner Message Locked...Ignoring Message");
            return false;
        }
        if (m_profile->getProfile().empty()) return false;
        if (!m_profile->getSecurityToken(seed, token)) return false;
    }

    // An IV of any other length is refused without a line: the caller logs the refusal.
    if (iv.size() != static_cast<std::size_t>(kIVLength)) return false;
    const CryptoPP::SecByteBlock key = PeerCrypto::sha256(token + passPhrase);
    unsigned char* bytes = in->getRawData();
    const Poco::UInt64 length = in->getRawDataLen();
    // CFB reports no error for a wrong key; it just yields other bytes. A mismatch therefore shows
    // only when the message is parsed in the next step.
    PeerCrypto::cfbDecrypt(key.data(), static_cast<std::size_t>(m_keyLength),
                           reinterpret_cast<const unsigned char*>(iv.data()), bytes, bytes, length);
    try {
        out.reset(new Data::Message(bytes, length));
        // The context is handed on for group roles only, where it has already led to a group of
        // the profile. For other roles the received text is left out.
        out->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_NETWORK, receivedRole(roleName),
                                AuthKey::AUTH_LOCATION_REMOTE, groupRole ? context : ""));
        return true;
    } catch (const Poco::Exception& e) {
        if (role == AuthKey::AUTH_ROLE_OWNER) attempts.addAttempt();
        log.error(std::string(kMethod) + "Poco Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        if (role == AuthKey::AUTH_ROLE_OWNER) attempts.addAttempt();
        log.error(std::string(kMethod) + "Exception caught : " + e.message());
    } catch (...) {
        if (role == AuthKey::AUTH_ROLE_OWNER) attempts.addAttempt();
        log.error(std::string(kMethod) + "Unknown Exception caught : ");
    }
    // When the constructor throws, `out` still holds what the caller passed in, so it is cleared
    // to keep an earlier message from being taken for this one.
    out.reset();
    return false;
}

}  // namespace Core
}  // namespace Orvane

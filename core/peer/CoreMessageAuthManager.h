#pragma once
// CoreMessageAuthManager: the row "BootAuthentication" of peer messages and the inner
// encryption by role.

#include "PeerProfile.h"
#include "orvane/message/Message.h"
#include "orvane/util/AttemptsTracker.h"

#include <cryptopp/osrng.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Core {

/// Writes the role a peer message is sent with, and for every role but the anonymous one
/// encrypts the message once more (AES-256-CFB) with the SHA-256 of the role's token followed
/// by the connection's key text: the group password token for "AUTH_ROLE_GROUP", the admin
/// token for "AUTH_ROLE_GROUP_ADMIN", the profile's security token for "AUTH_ROLE_OWNER" and
/// an empty token for any other name. The receiver rebuilds the key from its own secrets and
/// gives the message the AuthKey the local services judge it by. Also owns the random pool of
/// the thread that uses it. No lock: one thread uses an instance.
class CoreMessageAuthManager {
public:
    /// A random pool seeded with 32 bytes of the system's source; the profile answers the
    /// group, owner and directory questions.
    explicit CoreMessageAuthManager(std::shared_ptr<const PeerProfile> profile);
    CoreMessageAuthManager(const CoreMessageAuthManager&) = delete;
    CoreMessageAuthManager& operator=(const CoreMessageAuthManager&) = delete;

    /// The pool (for the connection records' IVs and key pairs).
    CryptoPP::AutoSeededRandomPool& getRandomPool() { return m_randomPool; }
    /// The profile it reads.
    const PeerProfile& getProfile() const { return *m_profile; }

    /// From the "SEND" wrapper `in` (its raw data the flattened inner message) makes `out`,
    /// the message to encrypt and post: the inner message itself for the anonymous role (and
    /// for unknown role names), else a message to the inner to-service with the wrapper's
    /// operation whose raw data is the inner message encrypted for the role; either way with
    /// the row "BootAuthentication" ("AuthRole", "EncryptionContext", "IV", "Seed"). False,
    /// with the logs the texts give, when the role is missing, a group role names no group of
    /// the profile, a token cannot be made or the wrapper has no raw data. The wrapper's raw
    /// data stays as it was, but the wrapper is not to be sent again. An anonymous wrapper
    /// whose raw data is no message throws MessageSerializationFailed; a group context that is
    /// no UUID throws Poco::SyntaxException.
    bool createAuthMessage(const Data::MessagePtr& in, Data::MessagePtr& out,
                           const std::string& passPhrase);

    /// From a received message `in` makes the message to deliver: for "AUTH_ROLE_ANONYMOUS"
    /// `in` itself, else the inner message decoded with the key the receiver's secrets make;
    /// its AuthKey is source AUTH_SOURCE_NETWORK, location AUTH_LOCATION_REMOTE, the role of
    /// the name (0 for "AUTH_ROLE_GUEST" and unknown names) and the group id as context for
    /// the group roles. False when the row or role is missing, the group or its token, the
    /// profile or its token, or an IV of exactly 16 bytes is missing, the owner role is
    /// locked out by `attempts`, or the decoded bytes are no message (counted in `attempts`
    /// for the owner role). Decrypts `in`'s raw data in place. A group context that is no
    /// UUID throws Poco::SyntaxException.
    bool checkAuthMessage(const Data::MessagePtr& in, Data::MessagePtr& out,
                          const std::string& passPhrase, Util::AttemptsTracker& attempts);

private:
    CryptoPP::AutoSeededRandomPool m_randomPool;
    int m_keyLength;
    std::shared_ptr<const PeerProfile> m_profile;
};

}  // namespace Core
}  // namespace Orvane

#pragma once
// RelayIdentity: what the device and the relay server prove to each other in a tunnel's
// control exchange, and the names under which the device announces itself.

#include <cstddef>
#include <string>

namespace Orvane {
namespace Data {
class PeerID;
}

namespace Core {

/// The device proves that it holds the auth token of its peer id (AUTH, a digest over the
/// relay's salt); the relay proves that it holds the private half of the relay key pair (a
/// signature of a fresh text the device chose, checked with the setting "RelayPublicKey").
class RelayIdentity {
public:
    RelayIdentity() = delete;

    /// The shortest SALT a relay may send.
    static constexpr std::size_t kMinSaltLength = 10;

    /// The host name INIT asks the relay to publish: the peer id's user part up to its first
    /// "~" (all of it when it has none), ".", the domain part as written in the peer id.
    static std::string hostName(const Data::PeerID& self);

    /// AUTH of DOVERIFY: the SHA-1 of the auth token followed by the salt, as lower-case
    /// hexadecimal digits.
    static std::string authAnswer(const std::string& authToken, const std::string& salt);

    /// True when the salt has at least kMinSaltLength characters.
    static bool acceptableSalt(const std::string& salt);

    /// True only when `signature` (hexadecimal) is the relay key's RSA signature (PKCS #1
    /// v1.5, SHA-1) of `signString`, checked with the key of the setting "RelayPublicKey".
    /// While that setting is empty no relay verifies; a key or a signature of any wrong form
    /// gives false.
    static bool verifySignature(const std::string& signString, const std::string& signature);
};

}  // namespace Core
}  // namespace Orvane

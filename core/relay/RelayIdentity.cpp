/*
 * Builds the device's name and its proof for a relay and checks the relay's own proof, keeping no
 * state between calls.
 */
#include "RelayIdentity.h"

#include "orvane/message/PeerID.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/SignatureVerifier.h"

namespace Orvane {
namespace Core {

std::string RelayIdentity::hostName(const Data::PeerID& self)
{
    const std::string& user = self.getUser();
    // User "box~7" in domain "example.org" gives "box.example.org"; without a "~", find returns
    // npos and substr keeps the whole user part.
    return user.substr(0, user.find('~')) + "." + self.getDomain();
}

std::string RelayIdentity::authAnswer(const std::string& authToken, const std::string& salt)
{
    return Util::getSHA1Hash(authToken + salt);
}

bool RelayIdentity::acceptableSalt(const std::string& salt)
{
    return salt.size() >= kMinSaltLength;
}

bool RelayIdentity::verifySignature(const std::string& signString, const std::string& signature)
{
    const std::string key = Plugin::relayPublicKey();
    // Returns before the verifier ever sees an empty key.
    if (key.empty()) return false;
    try {
        return Util::SignatureVerifier::verifySignature(signString, signature, key);
    } catch (...) {
        // A key or a signature the crypto library cannot decode proves nothing.
        return false;
    }
}

}  // namespace Core
}  // namespace Orvane

// libFuzzer target: the receiver's check of the authentication row on fuzzed plain bytes.
//
// The fuzzer chooses the role name, the context, the seed, the IV and whether the sender held
// the right secrets; the plain bytes (fuzzed, or a message made of fuzzed fields) are sealed as
// a sender with those choices would seal them. The check may only answer or throw
// Poco::SyntaxException for a group context that is no UUID. A message it delivers never has
// the guest's role, and a sealed message that reads as a message is delivered exactly when
// the secrets were right.

#include "CoreMessageAuthManager.h"
#include "PeerCrypto.h"
#include "orvane/util/Checksum.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using Orvane::Fuzz::require;
using namespace Orvane;
using Data::AuthKey;

namespace {

const char* const kGroupID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Goes into both getSecurityToken and the owner token the target builds for the sender. The two
// must use the same text, or an honest owner's message would stop opening.
const char* const kSecretDigest = "4f79ac1f8edc8b28783d5fe60337ebaa0a79d273";

// The receiver: a logged-in profile with one group.
class Receiver : public Core::PeerProfile {
public:
    // The texts "group-pass" and "member-master" are written again where the target derives the
    // sender's token, so a change here needs the same change there.
    Data::GroupPtr group{new Data::Group(Poco::UUID(kGroupID), "Family", "", "group-pass",
                                         Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "",
                                         Data::Group::GROUP_PRIVATE, "", "", "member-master")};

    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getProfile() const override { return "dave"; }
    // The result is SHA1(SHA1(input) + digest). The target repeats this formula with the seed as
    // input for AUTH_ROLE_OWNER, so both must change together.
    bool getSecurityToken(const std::string& input, std::string& output) const override
    {
        output = Util::getSHA1Hash(Util::getSHA1Hash(input) + kSecretDigest);
        return true;
    }
    // Any other id gives a null group, so a well-formed UUID of an unknown group is tried as well
    // as text that is no UUID.
    Data::GroupPtr groupGet(const Poco::UUID& id) const override
    {
        return id == group->getGroupID() ? group : Data::GroupPtr();
    }
};

// The target draws 0 to 5: 0 to 4 index this table and 5 means free text. A new entry needs both
// the range and the comparison with 5 raised.
const char* const kRoles[] = {"AUTH_ROLE_ANONYMOUS", "AUTH_ROLE_GROUP", "AUTH_ROLE_GROUP_ADMIN",
                              "AUTH_ROLE_OWNER", "AUTH_ROLE_GUEST"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Profile and manager are built once and serve every input; what must start fresh, such as the
    // attempts tracker, is made inside each run.
    static const auto profile = std::make_shared<Receiver>();
    static Core::CoreMessageAuthManager manager(profile);
    FuzzedDataProvider input(data, size);

    const int roleChoice = input.ConsumeIntegralInRange<int>(0, 5);
    const std::string roleName = roleChoice < 5 ? kRoles[roleChoice]
                                                : input.ConsumeRandomLengthString(24);
    const std::string context = input.ConsumeBool() ? kGroupID
                                                    : input.ConsumeRandomLengthString(40);
    const std::string seed = input.ConsumeRandomLengthString(32);
    // Half the inputs get a usable 16-byte IV at once; the others draw 0 to 20 bytes, which may
    // still come to 16.
    const std::string iv = input.ConsumeBool() ? std::string(16, 'i')
                                               : input.ConsumeRandomLengthString(20);
    const bool rightSecrets = input.ConsumeBool();
    const std::string passPhrase = "the connection's key text";

    std::string plain;
    if (input.ConsumeBool()) {
        Data::Message inner(input.ConsumeRandomLengthString(16),
                            input.ConsumeRandomLengthString(16),
                            input.ConsumeRandomLengthString(16));
        inner.getVariantTable().addRow("Body");
        inner["Body"]["Text"] = input.ConsumeRandomLengthString(64);
        const std::string raw = input.ConsumeRemainingBytesAsString();
        if (!raw.empty())
            inner.setRawData(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
        Data::RawDataPtr flat;
        inner.flatten(flat);
        plain.assign(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
    } else {
        plain = input.ConsumeRemainingBytesAsString();
    }

    // The token a sender holding the right secrets uses.
    std::string token;
    const AuthKey::AuthRole role = AuthKey::authRoleFromString(roleName);
    // Roles without a branch here keep an empty token, so their key comes from the pass phrase
    // alone. With seed "ab", the group role gets SHA1("abgroup-pass").
    if (role == AuthKey::AUTH_ROLE_GROUP) token = Util::getSHA1Hash(seed + "group-pass");
    if (role == AuthKey::AUTH_ROLE_GROUP_ADMIN) token = Util::getSHA1Hash(seed + "member-master");
    if (role == AuthKey::AUTH_ROLE_OWNER)
        token = Util::getSHA1Hash(Util::getSHA1Hash(seed) + kSecretDigest);
    // One more character is enough to give another SHA-256 key, and it also makes a wrong token
    // for roles whose right one is empty.
    if (!rightSecrets) token += "x";
    std::string sealed = plain;
    // cfbEncrypt gets the IV as a bare pointer without its length, so a shorter one could be read
    // past its end. With another length the bytes stay plain, and sendable below is false.
    if (iv.size() == 16) {
        const CryptoPP::SecByteBlock key = Core::PeerCrypto::sha256(token + passPhrase);
        Core::PeerCrypto::cfbEncrypt(key.data(), key.size(),
                                     reinterpret_cast<const unsigned char*>(iv.data()),
                                     reinterpret_cast<const unsigned char*>(sealed.data()),
                                     reinterpret_cast<unsigned char*>(&sealed[0]), sealed.size());
    }

    Data::MessagePtr in(new Data::Message("", "UserManager", "SEND"));
    in->setRawData(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size());
    in->getVariantTable().addRow("BootAuthentication");
    Data::VariantRow& row = (*in)["BootAuthentication"];
    // The text goes in as drawn, not as the parsed role, so names that match no role reach the
    // check too.
    row["AuthRole"] = roleName;
    row["EncryptionContext"] = context;
    row["Seed"] = seed;
    row["IV"] =
        Core::PeerCrypto::base64(reinterpret_cast<const unsigned char*>(iv.data()), iv.size());

    // A fresh tracker for each run keeps failures of earlier inputs from changing this answer, so
    // a finding can be reproduced from its input alone.
    Util::AttemptsTracker attempts(5, 60, 600);
    Data::MessagePtr delivered;
    bool accepted = false;
    try {
        accepted = manager.checkAuthMessage(in, delivered, passPhrase, attempts);
    } catch (const Poco::SyntaxException&) {
        // Only the group roles may fail on the context. Any other exception type is not caught
        // here and ends the run as a finding.
        require(role == AuthKey::AUTH_ROLE_GROUP || role == AuthKey::AUTH_ROLE_GROUP_ADMIN);
        return 0;
    }
    // Parsing the unsealed bytes directly tells whether a correct opening could yield a message at
    // all; the kind of failure does not matter.
    bool plainReads = true;
    try {
        Data::Message check(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    } catch (...) {
        plainReads = false;
    }
    const bool groupRole = role == AuthKey::AUTH_ROLE_GROUP ||
                           role == AuthKey::AUTH_ROLE_GROUP_ADMIN;
    // These are the choices for which acceptance can be demanded. A group role needs exactly the
    // known id and a seed; a group message outside this may be refused, but if accepted it must
    // still pass the last branch.
    const bool sendable = iv.size() == 16 && !roleName.empty() &&
                          (!groupRole || (context == kGroupID && !seed.empty()));
    // An anonymous message must come back as the very same object, whatever the secrets, IV or
    // plain bytes were.
    if (roleName == "AUTH_ROLE_ANONYMOUS") {
        require(accepted && delivered == in);
    } else if (sendable && rightSecrets && plainReads) {
        require(accepted);
    } else if (accepted) {
        // Only the right secrets open a message.
        require(rightSecrets && plainReads);
    }
    if (!accepted) return 0;
    require(delivered != nullptr);
    // A sender naming AUTH_ROLE_GUEST falls under the acceptance rule above like the others, so
    // its message must arrive with a different role.
    require(delivered->getAuthKey().authRole() != AuthKey::AUTH_ROLE_GUEST);
    require(delivered->getAuthKey().authSource() == AuthKey::AUTH_SOURCE_NETWORK);
    return 0;
}

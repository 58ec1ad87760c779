// libFuzzer target: a received "message" body on a key-exchanged, verified connection, from
// the connection's decryption to the message a local service would get.
//
// The fuzzer chooses the bytes under the connection encryption: a message made of fuzzed
// fields and sealed for a fuzzed role, or fuzzed bytes. Opening may only deliver, drop or throw
// the reader's exceptions; a delivered message comes from the connection's peer, is for this
// computer, not for the network or lookup service, and carries the network's source. The same
// body a second time is never delivered.

#include "ConnectionInfo.h"
#include "CoreMessageAuthManager.h"
#include "PeerCrypto.h"
#include "ReceivedIVWindow.h"
#include "ReceivedMessageOpener.h"
#include "orvane/message/Exceptions.h"
#include "orvane/util/AttemptsTracker.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>

using Orvane::Fuzz::require;
using namespace Orvane;
using Data::AuthKey;

namespace {

const char* const kPeer = "south~home@127.0.0.1";
const char* const kOwn = "north~home@127.0.0.1";
const char* const kGroupID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

class Profile : public Core::PeerProfile {
public:
    // Sender and receiver share this one profile, so both find the same group with the same
    // secrets, and a message sealed for the group can be opened.
    Data::GroupPtr group{new Data::Group(Poco::UUID(kGroupID), "Family", "", "group-pass",
                                         Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "",
                                         Data::Group::GROUP_PRIVATE, "", "", "member-master")};
    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getProfile() const override { return "north"; }
    // Any fixed rule will do, since both managers ask the same profile: "ab" gives "ab!" on either
    // side.
    bool getSecurityToken(const std::string& input, std::string& output) const override
    {
        output = input + "!";
        return true;
    }
    Data::GroupPtr groupGet(const Poco::UUID& id) const override
    {
        return id == group->getGroupID() ? group : Data::GroupPtr();
    }
};

// Key and IV are fixed, so an input gives the same encrypted body in every run. The key bytes wrap
// at 256: index 19 gives 247 and index 20 gives 260 - 256 = 4.
Core::SessionKeyInfoPtr connectionKey()
{
    Core::SessionKeyInfoPtr key(new Core::SessionKeyInfo("HAID-fuzz"));
    CryptoPP::SecByteBlock bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<CryptoPP::byte>(i * 13);
    key->setKey(bytes);
    for (std::size_t i = 0; i < key->getIV().size(); ++i)
        key->getIV()[i] = static_cast<CryptoPP::byte>(i);
    return key;
}

const char* const kRoles[] = {"AUTH_ROLE_ANONYMOUS", "AUTH_ROLE_GROUP", "AUTH_ROLE_GUEST"};
const char* const kServices[] = {"UserManager", "CoreNetworkService", "lookupservice"};
// The connection's peer, this computer and an unrelated one. Sender and receiver are drawn
// independently, which gives nine pairs, including messages that claim a foreign sender or are
// meant for another computer.
const char* const kPeers[] = {kPeer, kOwn, "west@127.0.0.1"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto profile = std::make_shared<Profile>();
    // Sealing and opening use separate managers, so nothing the sender's manager keeps can help
    // the receiver's to open a message.
    static Core::CoreMessageAuthManager sender(profile);
    static Core::CoreMessageAuthManager receiver(profile);
    static const Core::SessionKeyInfoPtr key = connectionKey();
    FuzzedDataProvider input(data, size);

    std::string plain;
    if (input.ConsumeBool()) {
        Data::MessagePtr inner(new Data::Message(input.ConsumeRandomLengthString(16),
                                                 kServices[input.ConsumeIntegralInRange(0, 2)],
                                                 input.ConsumeRandomLengthString(16)));
        // Whatever pair is drawn, a delivered message must name kPeer as its sender and kOwn as
        // its receiver, as checked at the end.
        inner->setFromPeerID(Data::PeerID(kPeers[input.ConsumeIntegralInRange(0, 2)]));
        inner->setToPeerID(Data::PeerID(kPeers[input.ConsumeIntegralInRange(0, 2)]));
        inner->getVariantTable().addRow("Body");
        (*inner)["Body"]["Text"] = input.ConsumeRandomLengthString(64);
        Data::MessagePtr wrapper(new Data::Message("UserManager", "CoreNetworkService", "SEND"));
        wrapper->getVariantTable().addRow("BootAuthentication");
        // Role and context are drawn separately, so a group role may come without its group and an
        // anonymous one with it.
        const char* role = kRoles[input.ConsumeIntegralInRange(0, 2)];
        (*wrapper)["BootAuthentication"]["AuthRole"] = std::string(role);
        (*wrapper)["BootAuthentication"]["EncryptionContext"] =
            std::string(input.ConsumeBool() ? kGroupID : "");
        Data::RawDataPtr flat;
        inner->flatten(flat);
        wrapper->setRawData(flat);
        // The wrapper repeats the inner message's ids, so built inputs do not vary in a mismatch
        // between the two layers.
        wrapper->setFromPeerID(inner->getFromPeerID());
        wrapper->setToPeerID(inner->getToPeerID());
        Data::MessagePtr sealed;
        // The connection's key text serves as the pass phrase. A combination the sender's manager
        // refuses to seal leaves nothing to open, so the run ends.
        if (!sender.createAuthMessage(wrapper, sealed, key->getKeyText())) return 0;
        Data::RawDataPtr bytes;
        sealed->flatten(bytes);
        plain.assign(reinterpret_cast<const char*>(bytes->getRawData()), bytes->getTotalBytes());
        const std::string tail = input.ConsumeRemainingBytesAsString();
        // Only the length of the leftover input counts: 40 bytes left cut a 300-byte message to
        // 260, while 300 or more leave it whole.
        if (!tail.empty() && tail.size() < plain.size()) plain.resize(plain.size() - tail.size());
    } else {
        plain = input.ConsumeRemainingBytesAsString();
    }
    // What the peer encrypts with the connection's key.
    std::string body = plain;
    // Encrypting with the key and IV the opener is given lets the fuzzed bytes get past the
    // connection's decryption; otherwise it would turn them into noise. The copy in body already
    // has the output's size, as CFB keeps the length.
    Core::PeerCrypto::cfbEncrypt(key->getKey().data(), key->getKey().size(), key->getIV().data(),
                                 reinterpret_cast<const unsigned char*>(plain.data()),
                                 reinterpret_cast<unsigned char*>(&body[0]), body.size());

    Util::AttemptsTracker attempts(5, 60, 600);
    // The window must outlive the first opening, because the second relies on it to notice the
    // repeat. It must also be new for each run, or an input executed again would be dropped at
    // once.
    Core::ReceivedIVWindow window;
    Core::ReceivedMessageOpener opener(receiver, attempts, window);
    // Returns null both for a dropped message and for the two expected exception families; any
    // other exception leaves the lambda and ends the run as a finding. Each call builds its data
    // from body again, so both openings start from the same bytes.
    auto open = [&]() -> Data::MessagePtr {
        Data::RawData copy(reinterpret_cast<const unsigned char*>(body.data()), body.size(), true);
        try {
            return opener.open(copy, key, kPeer, kOwn, [](const Data::PeerID&) { return false; });
        } catch (const Orvane::Exception&) {
        } catch (const Poco::Exception&) {
        }
        return Data::MessagePtr();
    };
    Data::MessagePtr delivered = open();
    if (!delivered) return 0;
    require(delivered->getFromPeerID().toString() == kPeer);
    require(delivered->getToPeerID().toString() == kOwn);
    // Two of the three names in kServices are forbidden here, so of the built messages only those
    // for "UserManager" may pass.
    require(delivered->getToService() != "CoreNetworkService");
    require(delivered->getToService() != "lookupservice");
    require(delivered->getAuthKey().authSource() == AuthKey::AUTH_SOURCE_NETWORK);
    // This runs only after a first delivery, so a null result here means the repeat was refused
    // and not that the body was unreadable from the start.
    require(!open());
    return 0;
}

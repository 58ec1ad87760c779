// libFuzzer target: the key exchange's readers of the offer and the answer on fuzzed rows.
//
// Each field of the offer ("Prime", "Generator", "Public", "IV", "CONNECTIONID") is absent,
// the Base64 of fuzzed bytes, fuzzed text, a number, or the field of a real offer; the answer's
// "Public" likewise. Neither reader may fail other than by false. An offer the responder takes
// has a 16-byte prime and IV; when the whole real offer is taken, the initiator must agree with
// the responder's answer on the same key.

#include "ConnectionInfo.h"
#include "CoreMessageAuthManager.h"
#include "PeerCrypto.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using Orvane::Fuzz::require;
using namespace Orvane;

namespace {

class NoProfile : public Core::PeerProfile {
public:
    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getProfile() const override { return std::string(); }
    bool getSecurityToken(const std::string&, std::string&) const override { return false; }
    Data::GroupPtr groupGet(const Poco::UUID&) const override { return Data::GroupPtr(); }
};

Core::CoreMessageAuthManager& auth()
{
    static Core::CoreMessageAuthManager manager(std::make_shared<NoProfile>());
    return manager;
}

// The initiator and its offer, made once: a fresh safe prime costs milliseconds.
struct Offer {
    Core::ConnectionInfo initiator{&auth(), true, "alice@127.0.0.1", "", "", "", 0, 0, "HAID"};
    Data::MessagePtr message;
    Offer() { initiator.generateInitatedDHHandshake(message); }
};

const Offer& offer()
{
    static const Offer made;
    return made;
}

// Sets `field` of the row from the next choice; true when it is the real one.
bool fill(FuzzedDataProvider& input, Data::VariantRow& row, const std::string& field,
          const std::string& real)
{
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return false;
    case 1: {
        const std::string bytes = input.ConsumeRandomLengthString(64);
        row[field] = Core::PeerCrypto::base64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size());
        return false;
    }
    case 2:
        row[field] = input.ConsumeRandomLengthString(64);
        return false;
    case 3:
        row[field] = input.ConsumeIntegral<int>();
        return false;
    default:
        row[field] = real;
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    offer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const Data::MessagePtr& real = offer().message;
    Data::MessagePtr changed(new Data::Message("", "CoreNetworkService", "DHHandshake"));
    changed->getVariantTable().addRow("DHHandshake");
    Data::VariantRow& row = (*changed)["DHHandshake"];
    bool whole = true;
    for (const char* field : {"Prime", "Generator", "Public", "IV", "CONNECTIONID"})
        whole = fill(input, row, field, Core::PeerCrypto::rowText(*real, "DHHandshake", field)) &&
                whole;

    Core::ConnectionInfo responder(&auth(), false, "bob@127.0.0.1", "", "", "", 0, 0, "HAID");
    Data::MessagePtr answer;
    const bool taken = responder.generateResponseDHHandshake(changed, answer);
    if (taken) {
        require(answer && responder.isKeyExchanged() && responder.getAESKeyStr().size() == 44);
        require(
            Core::PeerCrypto::unbase64(Core::PeerCrypto::rowText(*changed, "DHHandshake", "Prime"))
                .size() == 16);
    } else {
        require(!responder.isKeyExchanged());
    }
    if (whole) require(taken);

    // The initiator's reading of an answer: the responder's, or a fuzzed one.
    Core::ConnectionInfo initiator = offer().initiator;
    Data::MessagePtr reply(new Data::Message("", "CoreNetworkService", "DHResponse"));
    reply->getVariantTable().addRow("DHHandshake");
    const std::string responderPublic =
        taken ? Core::PeerCrypto::rowText(*answer, "DHHandshake", "Public") : std::string();
    const bool realAnswer = fill(input, (*reply)["DHHandshake"], "Public", responderPublic);
    const bool agreed = initiator.generateSharedSecret(reply);
    if (agreed) require(initiator.isKeyExchanged());
    if (whole && realAnswer) {
        require(agreed);
        require(initiator.getAESKeyStr() == responder.getAESKeyStr());
    }
    return 0;
}

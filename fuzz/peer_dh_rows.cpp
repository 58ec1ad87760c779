// libFuzzer target: the key exchange's readers of the offer and the answer on fuzzed rows.
//
// Each field of the offer ("Prime", "Generator", "Public", "IV", "CONNECTIONID") is absent,
// the Base64 of fuzzed bytes, fuzzed text, a number, or the field of a real offer; the answer's
// "Public" and "CONNECTIONID" likewise, and either "CONNECTIONID" may also be the real one in
// capitals. Neither reader may fail other than by false. A reader takes a message only when its
// "CONNECTIONID" names the computer that sent it as peer ids compare, and keeps no other. An
// offer the responder takes has a 16-byte prime and IV; when the whole real offer is taken, the
// initiator must agree with the responder's answer on the same key.

#include "ConnectionInfo.h"
#include "CoreMessageAuthManager.h"
#include "PeerCrypto.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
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

const char* const kInitiator = "alice@127.0.0.1";
const char* const kResponder = "bob@127.0.0.1";

// The initiator and its offer, made once: a fresh safe prime costs milliseconds.
struct Offer {
    Core::ConnectionInfo initiator{&auth(), true, kInitiator, "", "", "", 0, 0, "HAID"};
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

// Sets "CONNECTIONID" of the row as `fill` does, or to the real one in capitals; true when it
// names the real sender.
bool fillConnectionID(FuzzedDataProvider& input, Data::VariantRow& row, const std::string& real)
{
    if (!input.ConsumeBool()) return fill(input, row, "CONNECTIONID", real);
    std::string upper = real;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    row["CONNECTIONID"] = upper;
    return true;
}

// What a reader did with the "CONNECTIONID" of `message` from `sender`: took it only when it
// names the sender, and kept it then as it was written.
void requireConnectionID(const Data::MessagePtr& message, const std::string& sender, bool taken,
                         const std::string& kept)
{
    std::string written;
    bool readable = true;
    try {
        written = Core::PeerCrypto::rowText(*message, "DHHandshake", "CONNECTIONID");
    } catch (...) {
        readable = false;  // a number, which no reader takes as text
    }
    const bool namesSender = readable && Data::PeerID(written) == Data::PeerID(sender);
    if (taken) require(namesSender && kept == written);
    if (!namesSender) require(kept.empty());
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
    for (const char* field : {"Prime", "Generator", "Public", "IV"})
        whole = fill(input, row, field, Core::PeerCrypto::rowText(*real, "DHHandshake", field)) &&
                whole;
    whole = fillConnectionID(input, row, kInitiator) && whole;

    Core::ConnectionInfo responder(&auth(), false, kResponder, "", "", "", 0, 0, "HAID");
    Data::MessagePtr answer;
    const bool taken = responder.generateResponseDHHandshake(changed, answer, kInitiator);
    requireConnectionID(changed, kInitiator, taken, responder.getOtherConnectionID());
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
    const bool realPublic = fill(input, (*reply)["DHHandshake"], "Public", responderPublic);
    const bool realAnswer = fillConnectionID(input, (*reply)["DHHandshake"], kResponder) &&
                            realPublic;
    const bool agreed = initiator.generateSharedSecret(reply, kResponder);
    if (agreed) require(initiator.isKeyExchanged());
    requireConnectionID(reply, kResponder, agreed, initiator.getOtherConnectionID());
    if (whole && realAnswer) {
        require(agreed);
        require(initiator.getAESKeyStr() == responder.getAESKeyStr());
    }
    return 0;
}
